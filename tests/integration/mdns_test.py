#!/usr/bin/python3
"""The mDNS advertisement of `tessarix --headless` through the system's Avahi daemon, browsed by
a real client (avahi-browse), and the start without a daemon. Each case runs in its own network
namespace with a private /run, where a system D-Bus and avahi-daemon are started for it; mDNS is
only advertised for the base port 4177 on a non-loopback listening address, so the companion
listens on 0.0.0.0:4177, which in the namespace reaches loopback alone.

Usage: mdns_test.py <case>; ctest runs one process per case.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import companion_harness as harness  # noqa: E402

PORT = 4177
ADVERTISED = "[quillmarsh] advertised nearby desktop as Tessarix Desktop\n"
UNAVAILABLE = "[quillmarsh] nearby discovery unavailable: "


class Daemons:
    """A system bus and avahi-daemon inside the private /run of the case's own namespace, where
    their socket and pid files have fixed names: a bus's socket file may outlive its bus, and
    avahi-daemon refuses to start while another one runs on the same /run."""

    def __init__(self):
        assert os.environ.get("TESSARIX_IN_NETNS") == "1"
        os.makedirs("/run/dbus", exist_ok=True)
        os.makedirs("/run/avahi-daemon", exist_ok=True)
        # The bus prints its address once it listens, unlike the socket file, which may be an
        # earlier bus's.
        self.bus = subprocess.Popen(
            ["dbus-daemon", "--system", "--nofork", "--nopidfile", "--print-address"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            assert self.bus.stdout.readline(), "the system bus did not start"
            subprocess.run(["avahi-daemon", "-D"], check=True)
            self._wait(lambda: subprocess.run(["avahi-daemon", "-c"]).returncode == 0)
        except BaseException:
            self._stop_bus()
            raise

    @staticmethod
    def _wait(ready, limit=30.0):
        deadline = time.monotonic() + limit
        while not ready():
            if time.monotonic() > deadline:
                raise AssertionError("a daemon did not start or end in time")
            time.sleep(0.05)  # polling a daemon, not waiting for time to pass

    def stop(self):
        subprocess.run(["avahi-daemon", "-k"])
        self._wait(lambda: subprocess.run(["avahi-daemon", "-c"]).returncode != 0)
        self._stop_bus()

    def _stop_bus(self):
        # Also after a failed start: a bus left running would outlive the case.
        self.bus.terminate()
        self.bus.wait(10)
        self.bus.stdout.close()


def start_companion(name):
    root = harness.new_folder(name)
    config = os.path.join(root, "config")
    companion = harness.Companion(PORT, config, os.path.join(root, "data"))
    companion.wait_until_serving()
    return companion, config


def browse(present=True):
    """The resolved entries of avahi-browse, each split at ";"; browsed again until some resolve
    (or, with present=False, until none is left), within a limit."""
    deadline = time.monotonic() + 30
    while True:
        result = subprocess.run(["avahi-browse", "-rpt", "_quillmarsh._tcp"],
                                capture_output=True, text=True, timeout=60)
        entries = [line.split(";") for line in result.stdout.splitlines() if line.startswith("=")]
        if bool(entries) == present or time.monotonic() > deadline:
            return entries


def case_advertised():
    daemons = Daemons()
    companion = None
    try:
        companion, config = start_companion("mdns-advertised")
        companion.stderr.wait_for(lambda text: ADVERTISED in text)
        with open(os.path.join(config, "desktop-id"), encoding="utf-8") as file:
            desktop_id = file.read().strip()
        entries = browse()
        assert entries, "the service was never resolved"
        entry = entries[0]
        # =;interface;protocol;name;type;domain;host;address;port;txt
        assert entry[3] == "Tessarix\\032Desktop", entry
        assert entry[4] == "_quillmarsh._tcp" and entry[5] == "local", entry
        assert entry[6] == f"quillmarsh-{desktop_id[:8]}.local", entry
        assert entry[8] == str(PORT), entry
        txt = entry[9].split(" ")
        fingerprint = next(item for item in txt if item.startswith('"fp='))[4:-1]
        assert len(fingerprint) == 64 and fingerprint == fingerprint.lower(), txt
        assert txt == [f'"id={desktop_id}"', '"version=3"', '"tls=4180"', f'"fp={fingerprint}"'], txt
        assert companion.stop() == 0
        harness.assert_clean_stderr(companion.stderr.text())
        # The advertisement ends with the server.
        assert not browse(present=False)
    finally:
        if companion:
            companion.kill()
        daemons.stop()


def case_no_daemon():
    companion, _ = start_companion("mdns-no-daemon")
    try:
        text = companion.stderr.wait_for(lambda text: UNAVAILABLE in text)
        line = text[text.index(UNAVAILABLE):].split("\n", 1)[0]
        assert len(line) > len(UNAVAILABLE), line
        # The server carries on.
        import http.client
        connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=10)
        connection.request("GET", "/")
        assert connection.getresponse().status == 200
        connection.close()
        assert companion.stop() == 0
    finally:
        companion.kill()


if __name__ == "__main__":
    # The fixed port 4177 and the daemons' fixed files in /run are this case's alone there.
    harness.ensure_own_network()
    harness.run_cases(globals(), "mdns_test.py")
