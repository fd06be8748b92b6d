"""The settings in chromium over the real desktop set-up: start at login writing and removing the
XDG autostart entry, the clipboard consent gating the switch and privacy.json, the update
reminder from a local HTTPS manifest server (the update check's own test server) with its
snooze, and a page that, with the default empty analytics address, talks to nothing but its own
origin and the companion. The update check's version case needs no browser: it calls the page's
bridge as the page does."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "commands"))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
import companion_harness as harness  # noqa: E402
from web_harness import LIMIT, ORIGIN, run_browser, run_cases, with_shell  # noqa: E402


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


def bridge(name, arguments=None):
    """One call through the page's bridge, as the embedded page makes it: the reply's value, or
    an AssertionError with its error."""
    import json
    import urllib.request
    request = urllib.request.Request(
        "http://127.0.0.1/__bridge", method="POST",
        data=json.dumps({"cmd": name, "args": arguments or {}}).encode(),
        headers={"Origin": ORIGIN, "Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=LIMIT) as answer:
        reply = json.loads(answer.read())
    assert "ok" in reply, "%s: %r" % (name, reply)
    return reply["ok"]


def case_update_version():
    """The update check compares the version the window shows, and sends it as its user agent:
    a manifest whose latest release is that version offers no update, a newer one does. The
    same version is what --version prints."""
    import subprocess
    import update_check_test as update
    harness.ensure_own_network()
    certificates = harness.new_folder("web-update-version-tls")
    ca, pairs = update.make_certificates(certificates)
    server = update.start_server(*pairs["good"])
    endpoint = "https://127.0.0.1:%d/own" % server.server_address[1]

    def check(env):
        version = bridge("plugin:app|version")
        major, minor, patch = (int(number) for number in version.split("."))
        newer = "%d.%d.%d" % (major, minor, patch + 1)
        for latest, available in ((version, False), (newer, True)):
            update.ROUTES["own"] = (200, update.manifest(x86_latest=latest, x86_minimum="0.0.1"),
                                    "plain")
            status = bridge("check_for_update")
            assert status["currentVersion"] == version, (version, status)
            assert status["latestVersion"] == latest, status
            assert status["updateAvailable"] is available, (version, status)
            assert status["updateRequired"] is False, status
        agents = {agent for path, agent, _ in update.Handler.seen if path.startswith("/own/")}
        assert agents == {"Tessarix/" + version}, agents
        printed = subprocess.run([harness.BINARY, "--version"], capture_output=True, text=True,
                                 timeout=LIMIT, env=env, preexec_fn=harness.dies_with_the_test)
        assert printed.returncode == 0 and printed.stdout == "Tessarix %s\n" % version, printed

    with_shell("web-update-version", check,
               extra_env=lambda root: {"TESSARIX_UPDATE_SERVICE": endpoint,
                                       "TESSARIX_UPDATE_CA_FILE": ca})


if __name__ == "__main__":
    run_cases(globals())
