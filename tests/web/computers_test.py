"""The Computers screen in chromium over the real desktop set-up, with a second real desktop set-up
("Studio PC") as the computer to link. Each computer has a network namespace of its own, joined by
a veth pair (10.77.0.1 here, 10.77.0.2 there), since both serve on the program's fixed ports; each
namespace has a private /run with a system bus and avahi-daemon, so that the other computer is
found on the screen's nearby list as a user would find it. Nothing leaves the two namespaces.

The node half pairs the other computer from the screen, arranges its screen, meets a refused
save and unlinks; it reaches the other computer's commands through its bridge, as its own page
would."""

import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_harness import ORIGIN, SERVER, harness, run_browser, run_cases, with_shell  # noqa: E402
from mdns_test import Daemons  # noqa: E402

HERE_ADDRESS = "10.77.0.1"
OTHER_ADDRESS = "10.77.0.2"
OTHER_NAME = "Studio PC"
# The veth ends are named after this case's process (at most 15 characters), so that they never
# meet another case's pair, whichever namespace the case ends up in.
HERE_LINK = f"cxh{os.getpid()}"
OTHER_LINK = f"cxo{os.getpid()}"

# Runs in the other computer's namespaces: loopback, a private /run, then (once the veth end has
# arrived) its address, a system bus and avahi-daemon in the foreground, whose ids go to the file
# named by $1, and last the desktop set-up itself.
OTHER_COMPUTER = r"""
set -e
ip link set lo up
mount -t tmpfs tmpfs /run
mkdir -p /run/dbus /run/avahi-daemon
read go
ip addr add {address}/24 dev {link}
ip link set {link} up
dbus-daemon --system --nofork --nopidfile &
echo $! > "$1"
for i in $(seq 100); do [ -S /run/dbus/system_bus_socket ] && break; sleep 0.05; done
avahi-daemon --no-rlimits &
echo $! >> "$1"
for i in $(seq 100); do avahi-daemon -c && break; sleep 0.05; done
exec "$2" {address} 80 {origin}
"""


class OtherComputer:
    """The desktop set-up of the computer to link, alone in its network namespace."""

    def __init__(self):
        self.root = harness.new_folder("web-computers-other")
        self.config = os.path.join(self.root, "config")
        self.helpers = os.path.join(self.root, "helper-ids")
        env = dict(os.environ, TESSARIX_CONFIG_DIR=self.config,
                   XDG_DATA_HOME=os.path.join(self.root, "data"), HOME=self.root,
                   HOSTNAME=OTHER_NAME)
        env.pop("COMPUTERNAME", None)
        script = OTHER_COMPUTER.format(address=OTHER_ADDRESS, origin=ORIGIN, link=OTHER_LINK)
        self.process = subprocess.Popen(
            ["unshare", "--net", "--mount", "--propagation", "private", "sh", "-c", script,
             "other-computer", self.helpers, SERVER],
            env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.stderr = harness.OutputStream(self.process.stderr)
        try:
            self._join_network()
            line = self.process.stdout.readline().decode().strip()
            assert line == "serving", self.stderr.text()
            self._wait_listening()
        except BaseException:
            self.stop()
            raise

    def _join_network(self):
        # The peer end must be moved while the other side waits for it in its own namespace.
        subprocess.run(["ip", "link", "add", HERE_LINK, "type", "veth", "peer", "name",
                        OTHER_LINK, "netns", str(self.process.pid)], check=True)
        subprocess.run(["ip", "addr", "add", f"{HERE_ADDRESS}/24", "dev", HERE_LINK], check=True)
        subprocess.run(["ip", "link", "set", HERE_LINK, "up"], check=True)
        self.process.stdin.write(b"go\n")
        self.process.stdin.flush()

    def _wait_listening(self):
        deadline = time.monotonic() + harness.START_LIMIT
        while True:
            try:
                socket.create_connection((OTHER_ADDRESS, 4180), timeout=1).close()
                return
            except OSError:
                assert time.monotonic() < deadline, "the other computer never listened"
                time.sleep(0.05)  # its server is not bound yet: look again

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        # The bus and avahi-daemon were started for this case alone: end them by their ids.
        if os.path.exists(self.helpers):
            with open(self.helpers) as ids:
                pids = [int(pid) for pid in ids.read().split()]
            for pid in pids:
                try:
                    os.kill(pid, 15)
                except ProcessLookupError:
                    pass
            # One still there after that is found and named at the end of the case.
            harness.wait_gone(pids, harness.EXIT_LIMIT)


def case_computers():
    harness.ensure_own_network()
    daemons = Daemons()
    try:
        other = OtherComputer()
        try:
            def body(env):
                run_browser("computers_test.mjs", "computers",
                            dict(env, OTHER_BRIDGE=f"http://{OTHER_ADDRESS}/__bridge",
                                 OTHER_ADDRESS=OTHER_ADDRESS, OTHER_NAME=OTHER_NAME,
                                 OTHER_CONFIG=other.config, PAGE_ORIGIN=ORIGIN))
            with_shell("web-computers", body, lambda root: {"HOSTNAME": "Office PC"})
        finally:
            other.stop()
        harness.assert_clean_stderr(other.stderr.text())
    finally:
        daemons.stop()


if __name__ == "__main__":
    run_cases(globals())
