#!/usr/bin/python3
"""Linked computers end to end: each computer is the desktop program without its window
(shell_command_driver --serve: the desktop set-up, its server on 127.0.0.N:4177 and 4180, and
its commands read from standard input), with its own configuration folder. They pair through
`pair_computer`, hold their links as TLS websockets, learn routes through each other, share
their arrangement and unlink. The whole test runs in a network namespace of its own, since the
computers' ports are fixed.

Usage: computer_link_test.py <case>; ctest runs one process per case.
"""

import contextlib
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
        self.switched_off = False
        collector = threading.Thread(target=self._collect_stderr, daemon=True)
        collector.start()
        first = self.process.stdout.readline().strip()
        if first != "ready":
            # What the program said before it ended, for the failure's reader.
            try:
                self.process.wait(harness.EXIT_LIMIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            collector.join(harness.EXIT_LIMIT)
            raise AssertionError(f"computer-{number} did not start ({first!r}, exit "
                                 f"{self.process.returncode}): " + "".join(self.stderr))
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
        return self.value("pair_computer", other.pairing_offer())

    def pairing_offer(self):
        """What this computer's user reads out to pair: its address, a PIN and the code."""
        session = self.value("start_pairing")
        code = self.value("pairing_security_code")
        return {"address": self.address, "pin": session["pin"], "securityCode": code}

    def wait_for(self, name, predicate, arguments=None):
        deadline = time.monotonic() + SETTLE_LIMIT
        while True:
            value = self.value(name, arguments)
            if predicate(value):
                return value
            assert time.monotonic() < deadline, f"{name} never settled: {value}"
            time.sleep(0.2)  # the links work on their own clocks: look again

    def finish(self):
        if self.switched_off:
            return
        self.process.stdin.close()
        assert self.process.wait(harness.EXIT_LIMIT) == 0
        harness.assert_clean_stderr("".join(self.stderr))

    def switch_off(self):
        """The computer goes away at once, as when it loses power: its sockets close unsaid."""
        self.kill()
        self.switched_off = True

    def device_id_of(self, name):
        """The id of the device this computer registered when the computer `name` paired."""
        with open(os.path.join(self.root, "config", "paired-devices.json")) as stored:
            devices = [entry["device"] for entry in json.load(stored)]
        return next(d["id"] for d in devices if d["platform"] == "computer" and d["name"] == name)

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
            else:
                for desktop in self.all:  # what each computer said, for the failure's reader
                    sys.stderr.write(f"--- computer-{desktop.number} ({desktop.id}):\n" +
                                     "".join(desktop.stderr[-30:]))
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


def agrees_with(origin, where, desktop):
    """A check of `desktop`'s arrangement: it is the one `origin` saved, whose computers (each
    1 x 1) lie at `where` (id -> x, y), re-expressed around `desktop`."""
    dx, dy = where[desktop.id]
    expected = {i: (x - dx, y - dy) for i, (x, y) in where.items() if i != desktop.id}
    expected[origin.id] = (-dx, -dy)

    def check(layout):
        seen = {p["id"]: (p["x"], p["y"]) for p in layout["computers"]}
        return seen.keys() == expected.keys() and all(
            abs(seen[i][0] - x) < 1e-6 and abs(seen[i][1] - y) < 1e-6
            for i, (x, y) in expected.items())
    return check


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
        settled = [a.wait_for("computer_layout", agrees_with(c, where, a)),
                   b.wait_for("computer_layout", agrees_with(c, where, b))]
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


def wait_until(condition, failure, limit=SETTLE_LIMIT):
    deadline = time.monotonic() + limit
    while not condition():
        assert time.monotonic() < deadline, failure()
        time.sleep(0.1)  # the other computer acts on its own time


def push_past_right_edge(host, row=500):
    """The hand on the host of a nested display (1280 wide): a movement the capture records,
    then one to the last column, which pushes past the right edge."""
    xdotool(host.display, "mousemove", "1200", str(row))
    xdotool(host.display, "mousemove", "1279", str(row))


def driven_by(desktop):
    return desktop.value("computer_capture_status")["activeComputerId"]


def cross_right(desktop, host, target):
    """Pushes past the right edge until `desktop` drives `target`: a push the capture saw only in
    part (a busy server may fold the hand's two movements into one) is made again."""
    def crossed():
        if driven_by(desktop) == target.id:
            return True
        push_past_right_edge(host)
        return False

    wait_until(crossed, lambda: f"the pointer never crossed to {target.address}: "
                                f"{driven_by(desktop)}")


def bring_pointer_home(desktop, host, row=500):
    """Moves the hand left, round and round, until the driving computer has control back."""
    x = 1279

    def moved_home():
        nonlocal x
        if driven_by(desktop) is None:
            return True
        x = x - 100 if x > 200 else 1200
        xdotool(host.display, "mousemove", str(x), str(row))
        return False

    wait_until(moved_home, lambda: "the pointer never came back")


def cut_link(client, server):
    """Breaks the one connection of the link that `client` holds to `server` (its outgoing
    session to the server's port 4180), on both ends at once, as a failing network would;
    both programs stay up, and the client connects again on its own."""
    shown = subprocess.run(["ss", "-tnpH", "state", "established", "dst", server.address,
                            "dport", "=", ":4180"], capture_output=True, text=True, check=True,
                           timeout=10)
    ports = [line.split()[2].rpartition(":")[2] for line in shown.stdout.splitlines()
             if f"pid={client.process.pid}," in line]
    assert len(ports) == 1, shown.stdout
    port = ports[0]
    subprocess.run(["ss", "-K", "-tn", f"( dst {server.address} and sport = :{port} and "
                    f"dport = :4180 ) or ( src {server.address} and sport = :4180 and "
                    f"dport = :{port} )"], capture_output=True, check=True, timeout=10)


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
            # The hand, on row 500, pushes past the edge.
            push_past_right_edge(host)
            wait_until(lambda: driven_by(a) == b.id, lambda: "the pointer never crossed to B")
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
            bring_pointer_home(a, host)
            assert a.value("stop_computer_capture")["enabled"] is False
    finally:
        for watcher in (remote, local):
            if watcher is not None:
                watcher.stop()
        for server in (xb, xa, host):
            if server is not None:
                server.stop()


# A link that breaks comes back by itself: its link task waits 2 s and connects again, and asks for
# the displays at once and every 3 s; the routes through it follow within a few messages. The
# limit is twice that, for the sanitizer builds and a busy machine.
RECONNECT_WAIT = 2.0
DISPLAYS_POLL = 3.0
HEAL_LIMIT = 2 * (RECONNECT_WAIT + DISPLAYS_POLL)
COMPUTER_LIMIT_TEXT = "The other computer already has 5 linked computers"
OFFLINE_TEXT = ("The other computer is offline. Try again when it is online, or forget it "
                "locally and revoke this computer there later")
NOT_REVOKED_TEXT = ("The other computer could not revoke the link. You can forget it locally "
                    "and revoke this computer there later")


def wait_for_mesh(mesh):
    """Every computer reaches every other one, directly or through routes, and places every
    other one in its arrangement."""
    for desktop in mesh:
        others = {d.id for d in mesh if d is not desktop}
        desktop.wait_for("computer_connection_status", connected(*others))
        desktop.wait_for("computer_layout",
                         lambda layout, others=others:
                         {p["id"] for p in layout["computers"]} == others)


def link_one_by_one(pairs, mesh=()):
    """Pairs each (client, server) in turn, as one user at a time would, each pairing once the
    mesh so far (from `mesh`) has settled: every computer's arrangement then holds every other
    one."""
    mesh = list(mesh)
    for client, server in pairs:
        client.pair_with(server)
        mesh += [d for d in (client, server) if d not in mesh]
        wait_for_mesh(mesh)


def place_beside(first, last, others):
    """`first` puts `last` beside its right edge and the others left, below and above, each
    1 x 1, and waits until every computer holds that arrangement."""
    where = {last.id: (1.0, 0.0)}
    where.update(zip((d.id for d in others), ((-1.0, 0.0), (0.0, 1.0), (0.0, -1.0))))
    layout = first.value("computer_layout")
    for placement in layout["computers"]:
        placement["x"], placement["y"] = where[placement["id"]]
        placement["width"] = placement["height"] = 1.0
    assert first.value("save_computer_layout", {"next": layout}) == layout
    for desktop in (last, *others):
        desktop.wait_for("computer_layout", agrees_with(first, where, desktop))


def cross_and_type(first, last, host, xlast, remote, key):
    """The hand on `first` pushes past its right edge into `last`, which is not its neighbour:
    every pointer message and key goes there through the routes. `last` injects them."""
    cross_right(first, host, last)
    wait_until(lambda: pointer_at(xlast.display)[1] == 500,
               lambda: f"the last computer's pointer stayed at {pointer_at(xlast.display)}")
    seen = len(remote.keys())
    xdotool(host.display, "key", key)
    keys = remote.wait_for_keys(seen + 2)[seen:]
    assert ("KeyPress", key) in keys and ("KeyRelease", key) in keys, keys
    bring_pointer_home(first, host)


def drive_through_the_mesh(first, last, others, host, xlast, cut):
    """Input from `first` reaches `last` through the routes; the link `cut` (client, server)
    breaks, the routes to `last` go, come back within HEAL_LIMIT, and input reaches it again."""
    import deck_press_test as deck
    wait_for_mesh([first, *others, last])
    # The last computer is no neighbour of the first: only routes lead there.
    rows = {row["id"]: row["address"] for row in first.value("computer_links")}
    assert rows[last.id] == "Shared through a linked computer", rows
    place_beside(first, last, others)
    remote = deck.KeyWatcher(xlast.display)
    try:
        status = first.value("start_computer_capture")
        assert (status["enabled"], status["error"]) == (True, None), status
        cross_and_type(first, last, host, xlast, remote, "a")
        cut_at = time.monotonic()
        cut_link(*cut)
        first.wait_for("computer_connection_status", lambda states: states.get(last.id) is not True)
        first.wait_for("computer_connection_status", connected(last.id))
        healed = time.monotonic() - cut_at
        print(f"routes healed in {healed:.2f} s", flush=True)
        assert healed < HEAL_LIMIT, f"the routes took {healed:.1f} s to heal"
        cross_and_type(first, last, host, xlast, remote, "b")
        assert first.value("stop_computer_capture")["enabled"] is False
    finally:
        remote.stop()


class NestedDisplays:
    """The first computer's display is a nested server fed from a host display (a hand), the last
    one's a plain Xvfb; both 1280 x 800."""

    def __init__(self):
        import shutil
        if not all(shutil.which(tool) for tool in ("Xvfb", "Xephyr", "xdotool", "xev", "ss")):
            sys.exit(harness.SKIPPED)
        self.host = harness.Xvfb("1600x900x24")
        self.first = self.last = None
        try:
            self.first = harness.Xephyr(self.host.display, "1280x800")
            self.last = harness.Xvfb("1280x800x24")
        except BaseException:
            self.stop()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        self.stop()

    def stop(self):
        for server in (self.last, self.first, self.host):
            if server is not None:
                server.stop()


def case_five_computers_in_a_chain_relay_input_end_to_end():
    """A - B - C - D - E, the links held in both directions along the chain (A and C hold links
    to B, C and E to D): A's hand drives E, four hops away."""
    with NestedDisplays() as x, \
            Computers(5, (x.first.display, None, None, None, x.last.display)) as (a, b, c, d, e):
        link_one_by_one(((a, b), (c, b), (c, d), (e, d)))
        drive_through_the_mesh(a, e, (b, c, d), x.host, x.last, cut=(c, d))


def case_five_computers_in_a_star_relay_input_and_take_no_seventh():
    """Four computers linked to a hub; the hand on one of them drives another through the hub.
    A computer holds at most five linked computers around it: a sixth computer joins the mesh
    through the hub, and the hub refuses a seventh."""
    with NestedDisplays() as x, \
            Computers(7, (None, x.first.display, None, None, x.last.display)) as desktops:
        hub, first, second, third, last, sixth, seventh = desktops
        link_one_by_one((leaf, hub) for leaf in (first, second, third, last))
        drive_through_the_mesh(first, last, (hub, second, third), x.host, x.last,
                               cut=(last, hub))
        link_one_by_one(((sixth, hub),), (hub, first, second, third, last))
        assert seventh.error("pair_computer", hub.pairing_offer()) == COMPUTER_LIMIT_TEXT
        assert seventh.value("computer_links") == []
        assert set(hub.value("computer_connection_status")) == {
            d.id for d in (first, second, third, last, sixth)}


def case_pairings_made_back_to_back_keep_every_computer_placed():
    """Each pairing is made while the arrangements that the earlier ones shared are still going
    round: the computers they brought stay in every arrangement."""
    with Computers(5) as (a, b, c, d, e):
        for client, server in ((a, b), (c, b), (c, d), (e, d)):
            client.pair_with(server)
        wait_for_mesh([a, b, c, d, e])


def case_unlinking_says_why_the_other_computer_kept_the_link():
    with Computers(2) as (a, b):
        a.pair_with(b)
        b.wait_for("computer_connection_status", connected(a.id))
        kept = (a.value("computer_links"), a.value("computer_layout"))
        # B's user removed A's device: B refuses A's revocation, and A keeps its link.
        assert b.value("revoke_device", {"deviceId": b.device_id_of("computer-1")}) is True
        assert a.error("unlink_computer", {"id": b.id, "localOnly": False}) == NOT_REVOKED_TEXT
        assert (a.value("computer_links"), a.value("computer_layout")) == kept
        # B is switched off: nothing answers the revocation.
        b.switch_off()
        assert a.error("unlink_computer", {"id": b.id, "localOnly": False}) == OFFLINE_TEXT
        assert (a.value("computer_links"), a.value("computer_layout")) == kept
        # Forgetting B here alone asks nothing of B.
        assert a.value("unlink_computer", {"id": b.id, "localOnly": True}) is None
        assert a.value("computer_links") == []
        assert a.value("computer_layout") == {"computers": []}


@contextlib.contextmanager
def capturing_beside_a_watched_computer():
    """A, on a nested display fed by a hand, linked to B on its right (an Xvfb), both connected
    and A's capture on, with a key watcher on each display: yields the displays, A, B and the
    watchers of A's and B's displays."""
    import deck_press_test as deck
    with NestedDisplays() as x, Computers(2, (x.first.display, x.last.display)) as (a, b):
        local = deck.KeyWatcher(x.first.display)
        remote = deck.KeyWatcher(x.last.display)
        try:
            a.pair_with(b)
            a.wait_for("computer_connection_status", connected(b.id))
            b.wait_for("computer_connection_status", connected(a.id))
            assert a.value("start_computer_capture")["enabled"] is True
            yield x, a, b, local, remote
        finally:
            remote.stop()
            local.stop()


def case_unlinking_the_driven_computer_brings_control_home():
    with capturing_beside_a_watched_computer() as (x, a, b, local, remote):
        cross_right(a, x.host, b)
        assert a.value("unlink_computer", {"id": b.id, "localOnly": False}) is None
        assert driven_by(a) is None
        # A's pointer is no longer held at the edge: it follows the hand, and keys act on A.
        xdotool(x.host.display, "mousemove", "600", "300")
        wait_until(lambda: pointer_at(x.first.display) == (600, 300),
                   lambda: f"A's pointer is held at {pointer_at(x.first.display)}")
        xdotool(x.host.display, "key", "c")
        assert ("KeyPress", "c") in local.wait_for_keys(2)
        assert ("KeyPress", "c") not in remote.keys(), remote.keys()
        b.wait_for("computer_connection_status", lambda states: a.id not in states)
        assert a.value("stop_computer_capture")["enabled"] is False


def case_a_key_held_across_the_crossing_is_let_go_of_where_it_went_down():
    """Shift goes down on A and the pointer crosses to B with it held; Control goes down on B.
    Shift's release acts on A (B never had it down), though the held Control keeps A's keyboard
    with the capture; Control is still down when the pointer comes home, and B gets its
    release. A letter typed on A then is no shifted one, and B sees nothing of it."""
    import deck_press_test as deck
    with capturing_beside_a_watched_computer() as (x, a, b, local, remote):
        xdotool(x.host.display, "keydown", "shift")
        assert local.wait_for_keys(1) == [("KeyPress", "Shift_L")], local.keys()
        cross_right(a, x.host, b)
        xdotool(x.host.display, "keydown", "ctrl")
        assert remote.wait_for_keys(1) == [("KeyPress", "Control_L")], remote.keys()
        xdotool(x.host.display, "keyup", "shift")
        assert local.wait_for_keys(2)[1] == ("KeyRelease", "Shift_L"), local.keys()
        bring_pointer_home(a, x.host)
        assert remote.wait_for_keys(2)[1] == ("KeyRelease", "Control_L"), remote.keys()
        xdotool(x.host.display, "keyup", "ctrl")
        xdotool(x.host.display, "key", "a")
        local.output.wait_for(lambda text: ("KeyRelease", "a") in local.keys(),
                              deck.RECEIVE_LIMIT)
        typed = [name for kind, name in local.keys() if kind == "KeyPress"]
        assert typed == ["Shift_L", "a"], local.keys()
        assert remote.keys() == [("KeyPress", "Control_L"), ("KeyRelease", "Control_L")], (
            remote.keys())
        assert a.value("stop_computer_capture")["enabled"] is False


def case_a_forwarded_key_that_repeats_leaves_the_rest_of_the_keyboard_here():
    """A letter held on B until it repeats: every repeat goes to B, Print pressed meanwhile acts
    on A, and once the letter is up and the pointer home, A's keyboard is A's again (the
    server's hold of the keyboard for the capture ends with the letter)."""
    import deck_press_test as deck
    with capturing_beside_a_watched_computer() as (x, a, b, local, remote):
        cross_right(a, x.host, b)
        xdotool(x.host.display, "keydown", "a")
        time.sleep(1.2)  # past the nested server's repeat delay
        xdotool(x.host.display, "key", "Print")
        xdotool(x.host.display, "keyup", "a")
        local.output.wait_for(lambda text: ("KeyRelease", "Print") in local.keys(),
                              deck.RECEIVE_LIMIT)
        remote.output.wait_for(lambda text: remote.keys()[-1:] == [("KeyRelease", "a")],
                               deck.RECEIVE_LIMIT)
        presses = [kind for kind, name in remote.keys() if name == "a" and kind == "KeyPress"]
        assert len(presses) >= 3, remote.keys()
        assert ("KeyPress", "Print") not in remote.keys(), remote.keys()
        bring_pointer_home(a, x.host)
        xdotool(x.host.display, "key", "c")
        local.output.wait_for(lambda text: ("KeyPress", "c") in local.keys(), deck.RECEIVE_LIMIT)
        assert ("KeyPress", "a") not in local.keys(), local.keys()
        assert ("KeyPress", "c") not in remote.keys(), remote.keys()
        assert a.value("stop_computer_capture")["enabled"] is False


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
