"""The start-up preflight in chromium over the real desktop set-up: the first run's overlay and
its checks, Continue starting the services, the kept onboarding on reload, and a later regression
of a check that does not bring the overlay back."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_harness import run_browser, run_cases, with_shell  # noqa: E402


def case_preflight():
    with_shell("web-preflight", lambda env: run_browser("preflight_test.mjs", "preflight", env))


if __name__ == "__main__":
    run_cases(globals())
