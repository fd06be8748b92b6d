#!/usr/bin/python3
"""Linked computers end to end: each computer is the desktop program without its window
(shell_command_driver --serve: the desktop set-up, its server on 127.0.0.N:4177 and 4180, and
its commands read from standard input), with its own configuration folder. They pair through
`pair_computer`, hold their links as TLS websockets, learn routes through each other, share
their arrangement and unlink. The whole test runs in a network namespace of its own, since the
computers' ports are fixed.

Usage: computer_link_test.py <case>; ctest runs one process per case.
"""

import json
import socket
import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import companion_harness as harness  # noqa: E402

DRIVER = os.environ.get("SHELL_COMMAND_DRIVER", "")
# Links reconnect every 2 s and poll displays every 3 s; the sanitizers slow everything down.
SETTLE_LIMIT = 60.0


class Desktop:
    """One computer: the driver process on 127.0.0.N, one command at a time."""

    def __init__(self, number, display=None):
        self.number = number
        self.address = f"127.0.0.{number}"
        self.root = harness.new_folder(f"computer-{number}")
        env = dict(os.environ)
        env.update(TESSARIX_CONFIG_DIR=os.path.join(self.root, "config"),
                   XDG_DATA_HOME=os.path.join(self.root, "data"),
                   XDG_CONFIG_HOME=os.path.join(self.root, "xdg"),
                   TESSARIX_DRIVER_LISTEN=f"{self.address}:4177",
                   HOSTNAME=f"computer-{number}")
        env.pop("COMPUTERNAME", None)
        # Only a computer given its own X display sees one.
        env.pop("DISPLAY", None)
        if display:
            env["DISPLAY"] = display
        self.process = subprocess.Popen([DRIVER, "--serve"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=env, text=True, bufsize=1)
        self.stderr = []
        threading.Thread(target=self._collect_stderr, daemon=True).start()
        assert self.process.stdout.readline().strip() == "ready"
        self.id = self.value("start_pairing")["desktopId"]
        self.wait_serving()

    def _collect_stderr(self):
        for line in self.process.stderr:
            self.stderr.append(line)

    def wait_serving(self):
        deadline = time.monotonic() + harness.START_LIMIT
        while True:
            try:
                socket.create_connection((self.address, 4180), timeout=1).close()
                return
            except OSError:
                assert time.monotonic() < deadline, "the server never listened"
                time.sleep(0.05)  # not bound yet: poll again

    def call(self, name, arguments=None):
        line = name if arguments is None else name + " " + json.dumps(arguments)
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        kind, _, rest = self.process.stdout.readline().strip().partition(" ")
        assert kind in ("resolved", "rejected"), (kind, rest, "".join(self.stderr))
        return kind == "resolved", json.loads(rest)

    def value(self, name, arguments=None):
        ok, value = self.call(name, arguments)
        assert ok, f"{name}: {value}"
        return value

    def error(self, name, arguments=None):
        ok, value = self.call(name, arguments)
        assert not ok, f"{name}: {value}"
        return value

    def pair_with(self, other):
        session = other.value("start_pairing")
        code = other.value("pairing_security_code")
        return self.value("pair_computer", {"address": other.address, "pin": session["pin"],
                                            "securityCode": code})

    def wait_for(self, name, predicate, arguments=None):
        deadline = time.monotonic() + SETTLE_LIMIT
        while True:
            value = self.value(name, arguments)
            if predicate(value):
                return value
            assert time.monotonic() < deadline, f"{name} never settled: {value}"
            time.sleep(0.2)  # the links work on their own clocks: look again

    def finish(self):
        self.process.stdin.close()
        assert self.process.wait(harness.EXIT_LIMIT) == 0
        harness.assert_clean_stderr("".join(self.stderr))

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class Computers:
    def __init__(self, count, displays=()):
        self.all = []
        try:
            for number in range(1, count + 1):
                display = displays[number - 1] if number <= len(displays) else None
                self.all.append(Desktop(number, display))
        except BaseException:
            self.kill()
            raise

    def __enter__(self):
        return self.all

    def __exit__(self, *failure):
        try:
            if failure[0] is None:
                for desktop in self.all:
                    desktop.finish()
        finally:
            self.kill()

    def kill(self):
        for desktop in self.all:
            desktop.kill()


def connected(*ids):
    return lambda states: all(states.get(i) is True for i in ids)


def case_two_computers_pair_and_link():
    with Computers(2) as (a, b):
        linked = a.pair_with(b)
        assert linked["id"] == b.id and linked["address"] == b.address, linked
        assert "token" not in linked
        # A holds a link session to B; B has A as an inbound computer.
        a.wait_for("computer_connection_status", connected(b.id))
        b.wait_for("computer_connection_status", connected(a.id))
        # Both place the other beside themselves.
        layout_a = a.value("computer_layout")
        assert [c["id"] for c in layout_a["computers"]] == [b.id], layout_a
        assert layout_a["computers"][0]["enabled"] is True
        layout_b = b.wait_for("computer_layout",
                              lambda layout: [c["id"] for c in layout["computers"]] == [a.id])
        # Their arrangements agree: each sees the other on the opposite side.
        pa, pb = layout_a["computers"][0], layout_b["computers"][0]
        assert abs(pa["x"] + pb["x"]) < 1e-6 and abs(pa["y"] + pb["y"]) < 1e-6, (pa, pb)
        # The lists as the page shows them: A's stored link, B's inbound computer.
        assert a.value("computer_links") == [linked]
        rows = b.value("computer_links")
        assert rows == [{"id": a.id, "name": "computer-1", "address": "Connected directly",
                         "fingerprint": ""}], rows
        # The displays each heard from the other.
        topologies = a.wait_for("computer_display_topologies",
                                lambda t: b.id in t["peers"])
        assert set(topologies) == {"local", "peers"}
        # Pairing the same computer again keeps its place and reconnects.
        assert a.pair_with(b) == linked
        assert a.value("computer_layout") == layout_a
        a.wait_for("computer_connection_status", connected(b.id))


def case_a_third_computer_is_reached_through_the_middle():
    with Computers(3) as (a, b, c):
        a.pair_with(b)
        c.pair_with(b)
        # A has no link to C, but hears of it from B, and the other way round.
        a.wait_for("computer_connection_status", connected(b.id, c.id))
        c.wait_for("computer_connection_status", connected(b.id, a.id))
        # The arrangements converge: every computer places the two others.
        for desktop, others in ((a, {b.id, c.id}), (b, {a.id, c.id}), (c, {a.id, b.id})):
            desktop.wait_for("computer_layout",
                             lambda layout, others=others:
                             {p["id"] for p in layout["computers"]} == others)
        # An edit on one computer reaches the others, re-expressed around each, and then the
        # arrangements stay as they are: nothing goes round the mesh for ever.
        moved = c.value("computer_layout")
        for placement, (x, y) in zip(moved["computers"], ((0.0, -1.0), (0.0, 1.0))):
            placement["x"], placement["y"] = x, y
        assert c.value("save_computer_layout", {"next": moved}) == moved
        where = {p["id"]: (p["x"], p["y"]) for p in moved["computers"]}

        def agrees_with_c(desktop):
            def check(layout):
                seen = {p["id"]: (p["x"], p["y"]) for p in layout["computers"]}
                cx, cy = seen.get(c.id, (None, None))
                if cx is None or abs(cx + where[desktop.id][0]) > 1e-6 or \
                        abs(cy + where[desktop.id][1]) > 1e-6:
                    return False
                return all(abs(seen[i][0] - (x - where[desktop.id][0])) < 1e-6 and
                           abs(seen[i][1] - (y - where[desktop.id][1])) < 1e-6
                           for i, (x, y) in where.items() if i != desktop.id)
            return check

        settled = [a.wait_for("computer_layout", agrees_with_c(a)),
                   b.wait_for("computer_layout", agrees_with_c(b))]
        files = [os.path.join(d.root, "config", "computer-layout.json") for d in (a, b, c)]
        written = [os.stat(f).st_mtime_ns for f in files]
        time.sleep(4)  # longer than a displays poll and a reconnect: any echo would have come
        assert [a.value("computer_layout"), b.value("computer_layout")] == settled
        assert [os.stat(f).st_mtime_ns for f in files] == written, "an arrangement kept moving"

        # A computer known only through a route may be saved in an arrangement.
        layout = a.value("computer_layout")
        assert a.value("save_computer_layout", {"next": layout}) == layout
        stranger = dict(layout["computers"][0], id="stranger", name="Stranger")
        assert a.error("save_computer_layout", {"next": {"computers": [stranger]}}) == (
            "The layout contains an unpaired computer")


def case_unlinking_revokes_on_the_other_computer():
    with Computers(2) as (a, b):
        a.pair_with(b)
        b.wait_for("computer_connection_status", connected(a.id))
        assert a.error("unlink_computer", {"id": "nobody", "localOnly": False}) == (
            "Linked computer not found")
        assert a.value("unlink_computer", {"id": b.id, "localOnly": False}) is None
        assert a.value("computer_links") == []
        assert a.value("computer_layout") == {"computers": []}
        # B revoked A's device: A is gone from B's devices and no longer connects.
        b.wait_for("computer_connection_status", lambda states: states.get(a.id) is not True)


def case_reset_forgets_every_computer():
    with Computers(2) as (a, b):
        a.pair_with(b)
        a.wait_for("computer_connection_status", connected(b.id))
        assert a.value("reset_computer_pairings") is None
        assert a.value("computer_links") == []
        assert a.value("computer_layout") == {"computers": []}
        assert a.value("computer_connection_status") == {}
        with open(os.path.join(a.root, "config", "computer-layout.json")) as stored:
            assert stored.read() == '{\n  "computers": []\n}'


def pointer_at(display):
    shown = subprocess.run(["xdotool", "getmouselocation"], env=dict(os.environ, DISPLAY=display),
                           capture_output=True, text=True, timeout=10)
    fields = dict(part.split(":") for part in shown.stdout.split() if ":" in part)
    return int(fields["x"]), int(fields["y"])


def xdotool(display, *arguments):
    subprocess.run(["xdotool", *arguments], env=dict(os.environ, DISPLAY=display), check=True,
                   capture_output=True, timeout=10)


BUTTON_EVENT = re.compile(r"ButtonPress event,.*?button (\d+),", re.S)


def buttons_pressed(watcher):
    return [int(number) for number in BUTTON_EVENT.findall(watcher.output.text())]


def wait_until(condition, failure):
    deadline = time.monotonic() + SETTLE_LIMIT
    while not condition():
        assert time.monotonic() < deadline, failure()
        time.sleep(0.1)  # the other computer acts on its own time


def case_the_pointer_and_a_key_cross_to_the_other_display():
    """A's display is a nested X server whose mouse and keyboard are fed from its host display,
    as a user's hand would be; xdotool on A's display itself is a program's input (XTEST), which
    the capture leaves alone. B, to the right of A, is a plain Xvfb."""
    import shutil
    if not all(shutil.which(tool) for tool in ("Xvfb", "Xephyr", "xdotool", "xev")):
        sys.exit(harness.SKIPPED)
    import deck_press_test as deck
    host = harness.Xvfb("1600x900x24")
    xa = xb = local = remote = None
    try:
        xa = harness.Xephyr(host.display, "1280x800")
        xb = harness.Xvfb("1280x800x24")
        local = deck.KeyWatcher(xa.display)
        remote = deck.KeyWatcher(xb.display)
        with Computers(2, (xa.display, xb.display)) as (a, b):
            a.pair_with(b)
            a.wait_for("computer_connection_status", connected(b.id))
            b.wait_for("computer_connection_status", connected(a.id))
            status = a.value("start_computer_capture")
            assert (status["enabled"], status["inputReady"], status["starting"],
                    status["backend"], status["error"]) == (True, True, False, "xinput2", None)
            # A program pushes A's pointer past the right edge, on row 100: nothing crosses.
            xdotool(xa.display, "mousemove", "1250", "100")
            xdotool(xa.display, "mousemove_relative", "5", "0")
            xdotool(xa.display, "mousemove_relative", "60", "0")
            # The hand, on row 500: a movement the capture records, then one to the last column,
            # which pushes past the edge.
            xdotool(host.display, "mousemove", "1200", "500")
            xdotool(host.display, "mousemove", "1279", "500")
            wait_until(lambda: a.value("computer_capture_status")["activeComputerId"] == b.id,
                       lambda: "the pointer never crossed to B")
            # The hand's push crossed, not the program's: A's pointer is held on the hand's row.
            wait_until(lambda: pointer_at(xa.display)[1] == 500,
                       lambda: f"A's pointer is held at {pointer_at(xa.display)}")
            # B's pointer entered on the same row, in its left half (the nested server reports
            # its pointer's position where a mouse reports its movement, so the push reads as a
            # long one, which enters the middle).
            wait_until(lambda: pointer_at(xb.display)[1] == 500 and pointer_at(xb.display)[0] < 640,
                       lambda: f"B's pointer stayed at {pointer_at(xb.display)}")
            # A key with a name goes to B; a media key and the back button act on A.
            xdotool(host.display, "key", "a")
            keys = remote.wait_for_keys(2)
            assert ("KeyPress", "a") in keys and ("KeyRelease", "a") in keys, keys
            xdotool(host.display, "key", "XF86AudioPlay")
            xdotool(host.display, "click", "8")
            local.output.wait_for(lambda text: 8 in buttons_pressed(local), deck.RECEIVE_LIMIT)
            local_keys = local.wait_for_keys(2)
            assert ("KeyPress", "XF86AudioPlay") in local_keys, local_keys
            assert ("KeyPress", "a") not in local_keys, local_keys
            assert ("KeyPress", "XF86AudioPlay") not in remote.keys(), remote.keys()
            # Back over B's left edge: control comes home.
            x = 1279

            def moved_home():
                nonlocal x
                if a.value("computer_capture_status")["activeComputerId"] is None:
                    return True
                x = x - 100 if x > 200 else 1200
                xdotool(host.display, "mousemove", str(x), "500")
                return False

            wait_until(moved_home, lambda: "the pointer never came back")
            assert a.value("stop_computer_capture")["enabled"] is False
    finally:
        for watcher in (remote, local):
            if watcher is not None:
                watcher.stop()
        for server in (xb, xa, host):
            if server is not None:
                server.stop()


def case_a_capture_that_cannot_watch_says_why():
    """The start reports the part of watching that failed: here the computer's display went away
    after the program started, so the pointer's part cannot open it. Capture stays off, the
    status keeps the reason, and the program goes on answering."""
    import shutil
    if not shutil.which("Xvfb"):
        sys.exit(harness.SKIPPED)
    xa = harness.Xvfb("1280x800x24")
    try:
        with Computers(1, (xa.display,)) as (a,):
            off = a.value("computer_capture_status")
            assert (off["enabled"], off["inputReady"], off["starting"], off["backend"],
                    off["error"]) == (False, False, False, None, None), off
            xa.stop()
            text = f"Windows mouse monitor unavailable: X display {xa.display} could not be opened"
            assert a.error("start_computer_capture") == text
            status = a.value("computer_capture_status")
            assert (status["enabled"], status["inputReady"], status["starting"],
                    status["backend"], status["error"]) == (False, False, False, None, text), status
            assert a.value("stop_computer_capture")["error"] is None
    finally:
        xa.stop()


if __name__ == "__main__":
    harness.ensure_own_network()
    harness.run_cases(globals(), "computer_link_test.py")
