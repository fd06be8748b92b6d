"""Driven by bench/computer_link_crossing.sh: two desktop programs on their own Xvfb displays,
A pairs with B (B lands to the right of A), A's capture starts and its pointer is pushed over the
edge; then link_crossing_trace moves A's pointer at 1 kHz and times each move's arrival on B."""

import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "integration"))
os.environ.setdefault("TESSARIX_IN_NETNS", "1")  # the script runs inside scripts/netns-run

import computer_link_relay as relay  # noqa: E402
import deck_press_test as deck  # noqa: E402

TRACE = os.environ["LINK_CROSSING_TRACE"]
MOVES = 1000


def xdotool(display, *arguments):
    subprocess.run(["xdotool", *arguments], env=dict(os.environ, DISPLAY=display), check=True,
                   capture_output=True, timeout=10)


def main():
    root = tempfile.mkdtemp(prefix="link-crossing-")
    xa, xb = deck.Xvfb("1280x800x24"), deck.Xvfb("1280x800x24")
    nodes = []
    try:
        os.environ["DISPLAY"] = xa.display
        a = relay.Node(2, root)
        os.environ["DISPLAY"] = xb.display
        b = relay.Node(3, root)
        del os.environ["DISPLAY"]
        nodes = [a, b]
        a.pair_with(b)
        a.wait_reachable(b.id)
        a.value("start_computer_capture")
        xdotool(xa.display, "mousemove", "1250", "400")
        xdotool(xa.display, "mousemove_relative", "5", "0")
        time.sleep(0.2)  # the capture records the point before the push
        xdotool(xa.display, "mousemove_relative", "60", "0")
        deadline = time.monotonic() + 30
        while a.value("computer_capture_status")["activeComputerId"] != b.id:
            assert time.monotonic() < deadline, "the pointer never crossed"
            time.sleep(0.1)  # the capture's thread hands the push on
        time.sleep(0.5)  # B's pointer settles where it entered
        subprocess.run([TRACE, xa.display, xb.display, str(MOVES)], check=True, timeout=60)
    finally:
        for node in nodes:
            try:
                node.stop()
            except Exception:  # a node that hangs is killed
                node.process.kill()
        xa.stop()
        xb.stop()


if __name__ == "__main__":
    sys.exit(main())
