"""The frame of the desktop interface in chromium: the version through the shell, the session's
connection pill and device counts from a real snapshot, navigation, and the pages' policy."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_harness import LIMIT, PHONE, Phone, run_browser, run_cases, with_shell  # noqa: E402


def case_frame():
    def body(env):
        phone = Phone(PHONE)
        try:
            assert phone.ready.wait(LIMIT), f"the phone could not connect: {phone.failure}"
            run_browser("frame_test.mjs", "frame", env)
        finally:
            phone.close()
    with_shell("web-frame", body)


def case_policy():
    with_shell("web-policy", lambda env: run_browser("frame_test.mjs", "policy", env))


if __name__ == "__main__":
    run_cases(globals())
