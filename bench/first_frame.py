#!/usr/bin/python3
"""Time from the start of `tessarix` (desktop mode) to the interface's first rendered frame, on a
private Xvfb: the screen is read every ~20 ms until a pixel of the page's colour shows. One start
makes the configuration and data folders first and is not counted; then STARTS measured starts
over the same folders, each closed before the next. Beside each, in turn, a start of the bare
GTK + WebKitGTK window of the same size and colour (first_frame_reference), so that both meet the
same load. Prints every start, the medians and the ratio of the program's to the bare window's.

Environment: TESSARIX_BINARY the program, FIRST_FRAME_REFERENCE the bare window (none: the program
alone), TESSARIX_PAGE_COLOUR (hex, default the interface's background 090a0d), FIRST_FRAME_STARTS
(default 5)."""
import ctypes
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "integration"))
import companion_harness as harness  # noqa: E402  (its Xvfb)

BINARY = os.environ["TESSARIX_BINARY"]
REFERENCE = os.environ.get("FIRST_FRAME_REFERENCE")
COLOUR = os.environ.get("TESSARIX_PAGE_COLOUR", "090a0d")
STARTS = int(os.environ.get("FIRST_FRAME_STARTS", "5"))
POLL = 0.02
LIMIT = 60.0
WIDTH, HEIGHT = 1600, 1000
# The target: the program's first frame within this many times the bare window's.
TARGET_RATIO = 1.15


def skip(reason):
    print("first_frame: skipped: " + reason)
    sys.exit(77)


class Screen:
    """The root window's pixels through XGetImage: a few milliseconds a look."""

    def __init__(self, name):
        self.x11 = ctypes.CDLL("libX11.so.6")
        x11 = self.x11
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XGetImage.restype = ctypes.c_void_p
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XDestroyImage.argtypes = [ctypes.c_void_p]
        self.display = x11.XOpenDisplay(name.encode())
        if not self.display:
            skip("cannot open " + name)
        self.root = x11.XDefaultRootWindow(self.display)
        red, green, blue = (int(COLOUR[index:index + 2], 16) for index in (0, 2, 4))
        # ZPixmap at depth 24 on a little-endian server: blue, green, red, padding.
        self.pattern = bytes((blue, green, red))

    def shows_colour(self):
        image = self.x11.XGetImage(self.display, self.root, 0, 0, WIDTH, HEIGHT,
                                   0xFFFFFFFF, 2)  # AllPlanes, ZPixmap
        if not image:
            return False
        # struct _XImage begins with four ints (width, height, xoffset, format), then the data.
        data_pointer = ctypes.c_void_p.from_address(image + 16).value
        pixels = ctypes.string_at(data_pointer, WIDTH * HEIGHT * 4)
        self.x11.XDestroyImage(image)
        found = False
        at = pixels.find(self.pattern)
        while at >= 0:
            if at % 4 == 0:
                found = True
                break
            at = pixels.find(self.pattern, at + 1)
        return found


def time_start(screen, command, env, log_name):
    """Seconds from the start of `command` to the page's colour on the screen; None when it never
    showed. The program is closed and the screen black again before this answers."""
    with open(log_name, "w") as log:
        began = time.monotonic()
        program = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT)
        shown = None
        while time.monotonic() - began < LIMIT:
            if screen.shows_colour():
                shown = time.monotonic() - began
                break
            if program.poll() is not None:
                break
            time.sleep(POLL)
        program.send_signal(signal.SIGTERM)
        program.wait(30)
    if shown is None:
        print("first_frame: the page's colour #%s never showed (log %s)" % (COLOUR, log_name))
        return None
    while screen.shows_colour():
        time.sleep(POLL)
    return shown


def main():
    folder = tempfile.mkdtemp(prefix="first-frame-", dir=os.environ.get("TESSARIX_TEST_TMP"))
    try:
        # A black root window (-br): the page's colour is told from it.
        xvfb = harness.Xvfb("%dx%dx24" % (WIDTH, HEIGHT), extra=("-br",))
    except (OSError, AssertionError) as failure:
        skip(f"Xvfb cannot start here ({failure})")
    try:
        name = xvfb.display
        screen = Screen(name)
        env = {**os.environ, "DISPLAY": name,
               "TESSARIX_CONFIG_DIR": os.path.join(folder, "config"),
               "XDG_DATA_HOME": os.path.join(folder, "data"),
               "XDG_CONFIG_HOME": os.path.join(folder, "xdg-config"),
               "XDG_CACHE_HOME": os.path.join(folder, "cache")}
        kinds = [("program", [BINARY])]
        if REFERENCE:
            kinds.append(("bare window", [REFERENCE, COLOUR]))
        times = {kind: [] for kind, _ in kinds}
        for start in range(STARTS + 1):
            # The two take turns, the first one changing each round.
            order = kinds if start % 2 == 0 else list(reversed(kinds))
            for kind, command in order:
                log_name = os.path.join(folder, "run-%s-%d.log" % (kind.replace(" ", "-"), start))
                shown = time_start(screen, command, env, log_name)
                if shown is None:
                    return 1
                if start == 0:
                    print("first_frame: preparing start of the %s (folders made) %.0f ms" %
                          (kind, shown * 1000))
                    continue
                times[kind].append(shown)
                print("first_frame: %s start %d: %.0f ms" % (kind, start, shown * 1000))
        medians = {kind: statistics.median(values) for kind, values in times.items()}
        for kind, median in medians.items():
            print("first_frame: %s: median of %d starts: %.0f ms to the first frame" %
                  (kind, len(times[kind]), median * 1000))
        if REFERENCE:
            ratio = medians["program"] / medians["bare window"]
            print("first_frame: program / bare window: %.2f (target <= %.2f)%s" %
                  (ratio, TARGET_RATIO, "" if ratio <= TARGET_RATIO else " MISSED"))
        return 0
    finally:
        xvfb.stop()


if __name__ == "__main__":
    sys.exit(main())
