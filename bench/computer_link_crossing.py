"""Driven by bench/computer_link_crossing.sh. Two desktop programs: A on a nested X server shown
on a host Xvfb (A's mouse and keyboard are fed from the host, as a user's hand would be), B on an
Xvfb of its own, to the right of A. A pairs with B, A's capture starts and the host's pointer
pushes A's past its right edge; then link_crossing_trace times pointer moves, keys and
crossings from A's server to B's. Last, the relay chain of computer_link_relay times pointer
messages through two link hops against one node alone."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "integration"))
os.environ.setdefault("TESSARIX_IN_NETNS", "1")  # the script runs inside scripts/netns-run

import companion_harness as harness  # noqa: E402
import computer_link_relay as relay  # noqa: E402

TRACE = os.environ["LINK_CROSSING_TRACE"]
MOVES = int(os.environ.get("LINK_CROSSING_MOVES", "1000"))
KEYS = int(os.environ.get("LINK_CROSSING_KEYS", "300"))
CROSSINGS = int(os.environ.get("LINK_CROSSING_CROSSINGS", "100"))
SETTLE_LIMIT = 30


def xdotool(display, *arguments):
    subprocess.run(["xdotool", *arguments], env=dict(os.environ, DISPLAY=display), check=True,
                   capture_output=True, timeout=10)


def pointer_at(display):
    shown = subprocess.run(["xdotool", "getmouselocation", "--shell"],
                           env=dict(os.environ, DISPLAY=display), check=True,
                           capture_output=True, text=True, timeout=10).stdout
    values = dict(line.split("=", 1) for line in shown.split())
    return int(values["X"]), int(values["Y"])


def wait_until(condition, failure):
    deadline = time.monotonic() + SETTLE_LIMIT
    while not condition():
        assert time.monotonic() < deadline, failure
        time.sleep(0.1)  # the other program acts on its own time


def crossing_figures():
    missing = [tool for tool in ("Xvfb", "Xephyr", "xdotool") if not shutil.which(tool)]
    if missing:
        print(f"computer_link_crossing: no {', '.join(missing)} here; pointer and key skipped")
        return
    root = tempfile.mkdtemp(prefix="link-crossing-")
    host = harness.Xvfb("1600x900x24")
    xa = xb = None
    nodes = []
    try:
        xa = harness.Xephyr(host.display, "1280x800")
        xb = harness.Xvfb("1280x800x24")
        os.environ["DISPLAY"] = xa.display
        a = relay.Node(2, root)
        os.environ["DISPLAY"] = xb.display
        b = relay.Node(3, root)
        del os.environ["DISPLAY"]
        nodes = [a, b]
        a.pair_with(b)
        a.wait_reachable(b.id)
        a.value("start_computer_capture")
        # A movement the capture records, then one to the last column, past the edge.
        xdotool(host.display, "mousemove", "1200", "500")
        xdotool(host.display, "mousemove", "1279", "500")
        wait_until(lambda: a.value("computer_capture_status")["activeComputerId"] == b.id,
                   "the pointer never crossed")
        # A's pointer is held inside its edge, where the trace measures moves from.
        wait_until(lambda: pointer_at(xa.display)[0] < 1279, "A's pointer was never held")
        subprocess.run([TRACE, host.display, xa.display, xb.display, str(MOVES), str(KEYS),
                        str(CROSSINGS)],
                       check=True, timeout=300)
    finally:
        for node in nodes:
            try:
                node.stop()
            except Exception:  # a node that hangs is killed
                node.process.kill()
        for server in (xb, xa, host):
            if server is not None:
                server.stop()


def main():
    crossing_figures()
    relay.relayed_move_figures()


if __name__ == "__main__":
    sys.exit(main())
