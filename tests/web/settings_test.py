"""The settings in chromium over the real desktop set-up: start at login writing and removing the
XDG autostart entry, the clipboard consent gating the switch and privacy.json, the update
reminder from a local HTTPS manifest server (the update check's own test server) with its
snooze, and a page that, with the default empty analytics address, talks to nothing but its own
origin and the companion."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "commands"))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
import companion_harness as harness  # noqa: E402
from web_harness import run_browser, run_cases, with_shell  # noqa: E402


def manifest_server(folder):
    """The update check test's HTTPS server, with a manifest of its own: 1.5.0 is out for the
    32-bit installer channel (the one this build reports), and 0.1.0 is still supported, so the
    reminder can be put off. Answers (endpoint, CA file)."""
    import update_check_test as update
    update.ROUTES["settings"] = (200, update.manifest(x86_latest="1.5.0", x86_minimum="0.0.1"),
                                 "plain")
    ca, pairs = update.make_certificates(folder)
    server = update.start_server(*pairs["good"])
    return "https://127.0.0.1:%d/settings" % server.server_address[1], ca


def case_settings():
    # The manifest server must live in the case's own network, where the page and server run.
    harness.ensure_own_network()
    certificates = harness.new_folder("web-settings-tls")
    endpoint, ca = manifest_server(certificates)

    def environment(root):
        return {"TESSARIX_UPDATE_SERVICE": endpoint, "TESSARIX_UPDATE_CA_FILE": ca,
                "XDG_CONFIG_HOME": os.path.join(root, "xdg-config")}

    with_shell("web-settings", lambda env: run_browser("settings_test.mjs", "settings", env),
               extra_env=environment)


if __name__ == "__main__":
    run_cases(globals())
