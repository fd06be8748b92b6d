#!/usr/bin/python3
"""Discovering nearby computers through a real Avahi daemon: other computers are announced with
avahi-publish (each service on a host name of its own that resolves to an address on loopback),
and nearby_computers_driver discovers them the way the desktop does, probing each address with
real TCP attempts. The case runs in a network namespace of its own with a private /run, where a
system D-Bus and avahi-daemon are started for it; the private 10.77.0.x addresses live on that
namespace's loopback and reach nothing else.

Usage: nearby_computers_test.py <case>; ctest runs one process per case.
"""

import json
import os
import shutil
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import companion_harness as harness  # noqa: E402
from mdns_test import Daemons  # noqa: E402

DRIVER = os.environ.get("NEARBY_COMPUTERS_DRIVER", "")
SERVICE_TYPE = "_quillmarsh._tcp"
OWN_ID = "own-desktop-id-0123456789abcdef"
DESK_ID = "desk-desktop-id-0123456789abcdef"
FINGERPRINT = "3F9A0C11D2E4" + "AB" * 26
LISTENING = "10.77.0.1"  # a computer that answers on 4177
SILENT = "10.77.0.2"  # a computer nothing answers for


def skip_without_avahi():
    for program in ("avahi-daemon", "avahi-publish", "dbus-daemon"):
        if not shutil.which(program):
            print(f"skipped: {program} is not installed")
            sys.exit(harness.SKIPPED)


class Computer:
    """This computer: its configuration folder, holding its desktop identifier."""

    def __init__(self, name):
        self.root = harness.new_folder(name)
        config = os.path.join(self.root, "config")
        os.makedirs(config)
        with open(os.path.join(config, "desktop-id"), "w", encoding="utf-8") as file:
            file.write(OWN_ID + "\n")
        self.env = dict(os.environ, TESSARIX_CONFIG_DIR=config)

    def discover(self):
        done = subprocess.run([DRIVER], env=self.env, capture_output=True, text=True,
                              timeout=120)
        kind, _, rest = done.stdout.strip().partition(" ")
        assert kind in ("resolved", "rejected"), (done.stdout, done.stderr)
        assert done.returncode == (0 if kind == "resolved" else 1), done.returncode
        harness.assert_clean_stderr(done.stderr)
        return kind == "resolved", json.loads(rest)


class Announcements:
    """avahi-publish processes, each kept running while its record is to be announced."""

    def __init__(self):
        self.processes = []

    def _publish(self, arguments):
        process = subprocess.Popen(["avahi-publish", *arguments], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True)
        self.processes.append(process)
        line = process.stdout.readline()
        assert line.startswith("Established under name"), (arguments, line)

    def host(self, name, address):
        self._publish(["-a", "-R", name, address])

    def service(self, name, host, port=4177, **txt):
        entries = [f"{key}={value}" for key, value in txt.items()]
        self._publish(["-s", "-H", host, name, SERVICE_TYPE, str(port), *entries])

    def stop(self):
        for process in self.processes:
            process.terminate()
        for process in self.processes:
            process.wait(10)
            process.stdout.close()


def case_finds_announced_computers():
    skip_without_avahi()
    for address in (LISTENING, SILENT):
        subprocess.run(["ip", "addr", "add", f"{address}/32", "dev", "lo"], check=True)
    # The computer at LISTENING answers the probes of port 4177; nothing listens at SILENT.
    listener = socket.create_server((LISTENING, 4177), backlog=64)
    daemons = Daemons()
    announcements = Announcements()
    try:
        announcements.host("quill-desk.local", LISTENING)
        announcements.host("quill-silent.local", SILENT)
        announcements.host("quill-loopback.local", "127.0.0.5")
        valid = {"id": DESK_ID, "version": "3", "tls": "4180", "fp": FINGERPRINT}
        announcements.service("Desk PC", "quill-desk.local", **valid)
        # This computer's own announcement, an old version, another port, an address that is
        # not private and a computer that does not answer: none is listed.
        announcements.service("This Computer", "quill-desk.local", **dict(valid, id=OWN_ID))
        announcements.service("Old Desk", "quill-desk.local",
                              **dict(valid, id="old-desktop-id-0123456789", version="2"))
        announcements.service("Other Port", "quill-desk.local", port=4178,
                              **dict(valid, id="port-desktop-id-0123456789"))
        announcements.service("Loopback PC", "quill-loopback.local",
                              **dict(valid, id="loop-desktop-id-0123456789"))
        announcements.service("Silent PC", "quill-silent.local",
                              **dict(valid, id="silent-desktop-id-0123456789"))
        ok, computers = Computer("nearby-computers").discover()
        assert ok, computers
        assert computers == [{"id": DESK_ID, "name": "Desk PC", "address": LISTENING,
                              "fingerprint": FINGERPRINT}], computers
    finally:
        announcements.stop()
        daemons.stop()
        listener.close()


def case_no_daemon():
    skip_without_avahi()
    ok, error = Computer("nearby-no-daemon").discover()
    assert not ok and error == "Daemon not running", error
    # A bus without the Avahi daemon on it: the same.
    bus = subprocess.Popen(["dbus-daemon", "--system", "--nofork", "--nopidfile",
                            "--print-address"], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL)
    try:
        assert bus.stdout.readline(), "the system bus did not start"
        ok, error = Computer("nearby-bus-only").discover()
        assert not ok and error == "Daemon not running", error
    finally:
        bus.terminate()
        bus.wait(10)
        bus.stdout.close()


if __name__ == "__main__":
    harness.ensure_own_network()
    harness.run_cases(globals(), "nearby_computers_test.py")
