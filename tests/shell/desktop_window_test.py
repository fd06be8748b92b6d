#!/usr/bin/python3
"""The desktop program's window on a private Xvfb, in a private network namespace.

Usage: desktop_window_test.py CASE, CASE one of:
  window        the window "Tessarix" at 1180 x 820 shows the embedded page from the window module
                beside the program, keeps its minimum size of 900 x 640, and a close request ends
                the program with 0;
  second_start  a second start exits 0 at once without loading the window's toolkit and brings
                the unmapped window back; SIGTERM ends the first cleanly;
  storage       the set-up finished in the page's preflight overlay is kept in the page's local
                storage: after a restart the key is there again and the overlay stays closed;
  no_display    without an X display the program says so and exits 1;
  no_folder     without a configuration folder it stops as the headless mode does;
  no_module     a program without the window module beside it says so and exits 1 before any
                window (its storage is never made);
  finish_setup  "Finish Windows setup" in the prepare screen, then "Install missing drivers" in
                the USB dialog, start the elevated copy through pkexec (a stand-in first on the
                search path that makes the controller's node, as the copy's udev rule would) with
                the program's absolute path and the switch, and the window shows the answer
                inspected from this computer afterwards;
  chooser_quit  with the application chooser open (the page asked for it), SIGTERM ends the
                program within 2 s, and a second start then opens a window of its own;
  modules       a page in the real window reads the window's module commands (size, scale
                factor, title, theme, monitors, pointer) and gets what the X server reports, at
                scale 1 and 2; commands outside the access list get the refusal text; its menu
                bar stands above the view, a clicked pop-up item reaches its listener, and its
                tray icon asks the desktop's tray to dock it.

Each case has its own X server (Xvfb picks a free display number), configuration folder and data
folder. TESSARIX_BINARY is the program, TESSARIX_PAGE_COLOUR the colour (hex) that the embedded
page paints once it is shown, TESSARIX_TEST_SHOTS the folder for the screenshots,
TESSARIX_WINDOW_PROBE the window over the probe page of tests/shell/probe_dist."""
import asyncio
import ctypes
import glob
import json
import os
import re
import selectors
import shutil
import signal
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
import deck_press_test as deck  # noqa: E402  (its Xvfb)
from companion_harness import (SKIPPED, case_processes, ensure_own_network, loaded_files,  # noqa: E402
                               loader_listing, new_folder, window_toolkit_among)

BINARY = os.environ.get("TESSARIX_BINARY", "")
PROBE = os.environ.get("TESSARIX_WINDOW_PROBE", "")
PAGE_COLOUR = os.environ.get("TESSARIX_PAGE_COLOUR", "090a0d")
SHOTS = os.environ.get("TESSARIX_TEST_SHOTS", "")

# Generous: the first start makes the TLS identity, and the sanitizer build is slow.
WINDOW_LIMIT = 60.0
PAINT_LIMIT = 60.0
EXIT_LIMIT = 30.0

NO_DISPLAY = "the desktop window cannot open: no X display could be reached"
NO_MODULE = "the desktop window cannot open: its module %s could not be loaded"
MODULE_FILE = "tessarix-window.so"
NO_FOLDER = ("failed to initialize the Tessarix transport identity: "
             "configuration directory unavailable")


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIPPED)


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]


def x_library():
    """Xlib, with the signatures of the calls the cases make."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCreateSimpleWindow.restype = ctypes.c_ulong
    x11.XCreateSimpleWindow.argtypes = ([ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 +
                                        [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2)
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                       ctypes.c_ulong]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XPending.argtypes = [ctypes.c_void_p]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


class Display:
    """One Xvfb, large enough for the window, with a display number of its own choice."""

    def __init__(self, screen="1600x1000x24"):
        try:
            self.server = deck.Xvfb(screen)
        except (OSError, AssertionError) as failure:
            skip("Xvfb cannot start here (%s)" % failure)
        self.name = self.server.display

    def run(self, *command, timeout=30):
        return subprocess.run(list(command), env={**os.environ, "DISPLAY": self.name},
                              capture_output=True, text=True, timeout=timeout)

    def close_request(self, window):
        """WM_DELETE_WINDOW, as a window manager's close button sends it."""
        x11 = x_library()
        display = x11.XOpenDisplay(self.name.encode())
        assert display, "the test cannot open " + self.name
        event = XEvent()
        event.client.type = 33  # ClientMessage
        event.client.window = window
        event.client.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
        x11.XCloseDisplay(display)

    def stop(self):
        self.server.stop()


class Desktop:
    """One `tessarix` in desktop mode over its own folders."""

    def __init__(self, folder, display, name="first", environment=None, program=None):
        self.folder = folder
        self.log_path = os.path.join(folder, name + ".log")
        self.log = open(self.log_path, "w")
        env = {**os.environ, **self.folders(folder), "TESSARIX_WEBVIEW_CONSOLE": "1"}
        if display is None:
            env.pop("DISPLAY", None)
        else:
            env["DISPLAY"] = display.name
        env.update(environment or {})
        env = {key: value for key, value in env.items() if value is not None}
        self.started = time.monotonic()
        self.process = subprocess.Popen([program or BINARY], env=env, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=subprocess.STDOUT)

    @staticmethod
    def folders(folder):
        return {"TESSARIX_CONFIG_DIR": os.path.join(folder, "config"),
                "XDG_DATA_HOME": os.path.join(folder, "data"),
                "XDG_CONFIG_HOME": os.path.join(folder, "xdg-config"),
                "XDG_CACHE_HOME": os.path.join(folder, "cache")}

    def wait(self, limit=EXIT_LIMIT):
        try:
            return self.process.wait(limit)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("the program did not end within %.0f s:\n%s" %
                                 (limit, self.output()))

    def output(self):
        self.log.flush()
        with open(self.log_path, errors="replace") as text:
            return text.read()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def find_window(display, desktop):
    deadline = time.monotonic() + WINDOW_LIMIT
    while time.monotonic() < deadline:
        found = display.run("xdotool", "search", "--onlyvisible", "--name", "^Tessarix$")
        ids = found.stdout.split()
        if ids:
            return int(ids[0])
        if desktop.process.poll() is not None:
            raise AssertionError("the program ended with %d before its window showed:\n%s" %
                                 (desktop.process.returncode, desktop.output()))
        time.sleep(0.1)
    raise AssertionError("no window \"Tessarix\" within %.0f s:\n%s" %
                         (WINDOW_LIMIT, desktop.output()))


def window_info(display, window):
    shown = display.run("xwininfo", "-id", str(window))
    assert shown.returncode == 0, shown.stderr
    info = {}
    for line in shown.stdout.splitlines():
        key, _, value = line.strip().partition(":")
        info[key] = value.strip()
    return info


def window_size(display, window):
    info = window_info(display, window)
    return int(info["Width"]), int(info["Height"])


def wait_for(what, condition, limit=10.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError(what)


def page_pixels(display, window, shot, colour=PAGE_COLOUR):
    """How many pixels of the window have the page's colour, or the one given (each channel
    within 3); None when the window is gone (the toolkit may replace the first window it maps
    while it starts)."""
    shown = display.run("xwininfo", "-id", str(window))
    if shown.returncode != 0:
        return None
    info = window_info(display, window)
    geometry = "%sx%s+%s+%s" % (info["Width"], info["Height"], info["Absolute upper-left X"],
                                info["Absolute upper-left Y"])
    taken = display.run("import", "-window", "root", "-crop", geometry, "+repage", shot)
    if taken.returncode != 0:
        return 0
    histogram = subprocess.run(["convert", shot, "-format", "%c", "histogram:info:-"],
                               capture_output=True, text=True, timeout=30).stdout
    wanted = [int(colour[index:index + 2], 16) for index in (0, 2, 4)]
    count = 0
    for line in histogram.splitlines():
        number, _, rest = line.strip().partition(":")
        hash_at = rest.find("#")
        if hash_at < 0 or not number.strip().isdigit():
            continue
        colour = rest[hash_at + 1:hash_at + 7]
        channels = [int(colour[index:index + 2], 16) for index in (0, 2, 4)]
        if all(abs(a - b) <= 3 for a, b in zip(channels, wanted)):
            count += int(number)
    return count


def shot_path(name):
    folder = SHOTS or new_folder("shots")
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name + ".png")


def wait_for_page(display, window, desktop, name):
    """Screenshots until the page's colour shows; the last one stays for a person to look at.
    Answers the time it took and the window that shows the page (found again when the one
    given went away)."""
    shot = shot_path(name)
    deadline = time.monotonic() + PAINT_LIMIT
    while time.monotonic() < deadline:
        pixels = page_pixels(display, window, shot)
        if pixels is None:
            window = find_window(display, desktop)
            continue
        if pixels >= 20:
            return time.monotonic() - desktop.started, window
        time.sleep(0.1)
    raise AssertionError("the page's colour #%s never showed (last screenshot %s):\n%s" %
                         (PAGE_COLOUR, shot, desktop.output()))


def case_window(folder, display):
    desktop = Desktop(folder, display)
    try:
        window = find_window(display, desktop)
        assert window_size(display, window) == (1180, 820), window_size(display, window)
        shown_after, window = wait_for_page(display, window, desktop, "window")
        print("page painted %.2f s after the start" % shown_after)
        module = os.path.join(os.path.dirname(os.path.realpath(BINARY)), MODULE_FILE)
        assert module in mapped_files(desktop.process.pid), "the window module is not mapped"

        display.run("xdotool", "windowsize", str(window), "400", "300")
        time.sleep(1.0)
        width, height = window_size(display, window)
        assert width >= 900 and height >= 640, (width, height)

        display.close_request(window)
        assert desktop.wait() == 0, desktop.output()
    finally:
        desktop.kill()


def case_second_start(folder, display):
    desktop = Desktop(folder, display)
    try:
        window = find_window(display, desktop)
        # The set-up brings the window forward itself: once the page shows, it has.
        _, window = wait_for_page(display, window, desktop, "second-start")
        display.run("xdotool", "windowunmap", "--sync", str(window))
        assert window_info(display, window)["Map State"] == "IsUnMapped"

        loaded = os.path.join(folder, "second-loaded")
        second = Desktop(folder, display, "second", environment=loader_listing(loaded))
        try:
            assert second.wait(10.0) == 0, second.output()
        finally:
            second.kill()
        # It hands over without the window's toolkit.
        toolkit = window_toolkit_among(loaded_files(loaded))
        assert not toolkit, "the second start loaded the window's toolkit: %r" % toolkit
        wait_for("the first window was not mapped again",
                 lambda: window_info(display, window)["Map State"] == "IsViewable")
        assert desktop.process.poll() is None, desktop.output()

        desktop.process.send_signal(signal.SIGTERM)
        assert desktop.wait() == 0, desktop.output()
    finally:
        desktop.kill()


def stored_items(folder):
    """Every key and value of the page's local storage files below the webview's data folder."""
    items = {}
    pattern = os.path.join(folder, "data", "tessarix", "webview", "**", "*.sqlite3")
    for path in glob.glob(pattern, recursive=True) + glob.glob(
            os.path.join(folder, "data", "tessarix", "webview", "**", "*.localstorage"),
            recursive=True):
        with sqlite3.connect("file:" + path + "?mode=ro", uri=True) as database:
            try:
                rows = database.execute("SELECT key, value FROM ItemTable").fetchall()
            except sqlite3.DatabaseError:
                continue
        for key, value in rows:
            items[key] = bytes(value) if isinstance(value, (bytes, memoryview)) else value
    return items


# The preflight overlay's button that finishes the set-up, at the overlay's bottom right of the
# window's 1180 x 820 pixels, and three points of its red face near its right end (its label's
# length moves the left end).
FINISH_BUTTON = (920, 764)
FINISH_BUTTON_FACE = ((865, 752), (930, 752), (940, 776))
FINISH_BUTTON_RED = (211, 47, 47)
ONBOARDING_KEY = "tessarix.onboarding-completed-v1"


def finish_button_shown(display, window, shot):
    """Whether the overlay's red finish button shows in a fresh screenshot of the window."""
    page_pixels(display, window, shot)
    for x, y in FINISH_BUTTON_FACE:
        colour = subprocess.run(["convert", shot, "-format", "%%[pixel:p{%d,%d}]" % (x, y),
                                 "info:-"], capture_output=True, text=True, timeout=30).stdout
        channels = [int(part) for part in re.findall(r"\d+", colour)[:3]]
        if len(channels) != 3 or any(abs(a - b) > 8
                                     for a, b in zip(channels, FINISH_BUTTON_RED)):
            return False
    return True


def click_in_window(display, window, x, y):
    info = window_info(display, window)
    display.run("xdotool", "mousemove", str(int(info["Absolute upper-left X"]) + x),
                str(int(info["Absolute upper-left Y"]) + y))
    display.run("xdotool", "click", "1")


def case_storage(folder, display):
    # The first start: onboarding was never finished, so the page shows its preflight overlay;
    # finishing the set-up there is what the page keeps for the next start.
    desktop = Desktop(folder, display, "storage-first")
    try:
        window = find_window(display, desktop)
        _, window = wait_for_page(display, window, desktop, "storage-first")
        shot = shot_path("storage-first-overlay")
        wait_for("the preflight overlay never showed its finish button (%s)" % shot,
                 lambda: finish_button_shown(display, window, shot), WINDOW_LIMIT)
        click_in_window(display, window, *FINISH_BUTTON)
        shot = shot_path("storage-first-finished")
        wait_for("the overlay stayed open after its finish button (%s)" % shot,
                 lambda: not finish_button_shown(display, window, shot), WINDOW_LIMIT)
        display.close_request(window)
        assert desktop.wait() == 0, desktop.output()
    finally:
        desktop.kill()
    stored = stored_items(folder)
    assert ONBOARDING_KEY in stored, stored

    # The second start reads it back: the key is still there and no overlay opens.
    desktop = Desktop(folder, display, "storage-again")
    try:
        window = find_window(display, desktop)
        _, window = wait_for_page(display, window, desktop, "storage-again")
        shot = shot_path("storage-again")
        # The first start showed the overlay within about as long.
        deadline = time.monotonic() + 10.0
        while time.monotonic() < deadline:
            assert not finish_button_shown(display, window, shot), shot
            time.sleep(0.5)
        display.close_request(window)
        assert desktop.wait() == 0, desktop.output()
    finally:
        desktop.kill()
    again = stored_items(folder)
    for key, value in stored.items():
        assert again.get(key) == value, (key, value, again.get(key))


def case_no_display(folder, _display):
    desktop = Desktop(folder, None)
    assert desktop.wait() == 1, desktop.output()
    assert NO_DISPLAY in desktop.output(), desktop.output()


def mapped_files(pid):
    with open("/proc/%d/maps" % pid) as maps:
        return {line.split(None, 5)[5].strip() for line in maps if len(line.split(None, 5)) == 6}


def case_no_module(folder, display):
    # The program's own file in a folder of its own: the same program, no module beside it.
    alone = os.path.join(folder, "alone")
    os.makedirs(alone)
    program = os.path.join(alone, "tessarix")
    try:
        os.link(os.path.realpath(BINARY), program)
    except OSError:
        shutil.copy2(os.path.realpath(BINARY), program)
    desktop = Desktop(folder, display, program=program)
    try:
        assert desktop.wait() == 1, desktop.output()
        assert NO_MODULE % os.path.join(alone, MODULE_FILE) in desktop.output(), desktop.output()
        webview = os.path.join(folder, "data", "tessarix", "webview")
        assert not os.path.exists(webview), "the window's storage was made"
    finally:
        desktop.kill()


def case_no_folder(folder, display):
    desktop = Desktop(folder, display, environment={
        "TESSARIX_CONFIG_DIR": None, "XDG_CONFIG_HOME": None, "HOME": None})
    assert desktop.wait() == 1, desktop.output()
    assert NO_FOLDER in desktop.output(), desktop.output()


POLKIT_STANDIN = """#!/usr/bin/python3
import json, os, sys
with open(os.environ["STANDIN_PKEXEC_CALLS"], "a") as calls:
    calls.write(json.dumps(sys.argv[1:]) + "\\n")
open(os.environ["TESSARIX_UINPUT_DEVICE"], "w").close()
sys.exit(0)
"""

# Where the page's buttons stand in the window at 1180 x 820 (its layout is fixed at that size):
# "Finish Windows setup" of the USB row in the prepare screen, and "Install missing drivers" of
# the USB dialog that it opens. A click on either spot while the other screen shows lands on
# text, not on a button.
FINISH_SETUP_AT = (370, 537)
INSTALL_DRIVERS_AT = (368, 335)
SETUP_LIMIT = 90.0
# The background of the USB dialog's box for the set-up's error answer.
ANSWER_BOX_COLOUR = "2f1d24"


def click_at(display, window, spot):
    info = window_info(display, window)
    x = int(info["Absolute upper-left X"]) + spot[0]
    y = int(info["Absolute upper-left Y"]) + spot[1]
    # Pressed and released apart: the page takes a click only after the pointer has moved in.
    display.run("xdotool", "mousemove", str(x), str(y))
    time.sleep(0.3)
    display.run("xdotool", "mousedown", "1")
    display.run("xdotool", "mouseup", "1")


def wait_for_calls(calls, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if os.path.exists(calls):
            return True
        time.sleep(0.1)
    return False


def case_finish_setup(folder, display):
    bin_folder = os.path.join(folder, "bin")
    os.makedirs(bin_folder)
    pkexec = os.path.join(bin_folder, "pkexec")
    with open(pkexec, "w") as script:
        script.write(POLKIT_STANDIN)
    os.chmod(pkexec, 0o755)
    calls = os.path.join(folder, "pkexec-calls")
    node = os.path.join(folder, "uinput")
    desktop = Desktop(folder, display, environment={
        "PATH": bin_folder + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
        "STANDIN_PKEXEC_CALLS": calls, "TESSARIX_UINPUT_DEVICE": node})
    try:
        window = find_window(display, desktop)
        _, window = wait_for_page(display, window, desktop, "finish-setup-start")
        assert page_pixels(display, window, shot_path("finish-setup-start"),
                           ANSWER_BOX_COLOUR) < 500, "an answer shows before the set-up ran"
        # The prepare screen comes after the page's first paint; the clicks go on until the
        # set-up has started the copy.
        deadline = time.monotonic() + SETUP_LIMIT
        while not os.path.exists(calls):
            assert time.monotonic() < deadline, (
                "pkexec was never started:\n" + desktop.output())
            click_at(display, window, FINISH_SETUP_AT)
            time.sleep(1.5)
            click_at(display, window, INSTALL_DRIVERS_AT)
            wait_for_calls(calls, 3.0)
        with open(calls) as recorded:
            assert [json.loads(line) for line in recorded] == [
                [os.path.realpath(BINARY), "--setup-windows-components"]]
        assert os.path.exists(node)
        # The answer stands in the dialog's notice box; the last screenshot, for a person to
        # read, shows the inspected "Setup results: webcam ...; controller ready; ...".
        shot = shot_path("finish-windows-setup")
        wait_for("the set-up's answer never showed (last screenshot %s):\n%s" %
                 (shot, desktop.output()),
                 lambda: (page_pixels(display, window, shot, ANSWER_BOX_COLOUR) or 0) >= 5000,
                 limit=SETUP_LIMIT)
        print("the answer in the window: " + shot)
        display.close_request(window)
        assert desktop.wait() == 0, desktop.output()
    finally:
        desktop.kill()


CHOOSER_TITLE = "Choose an application for this Tessarix button"
INSPECTOR = "127.0.0.1:9333"
QUIT_LIMIT = 2.0


def run_in_page(expression, limit=WINDOW_LIMIT):
    """Evaluates `expression` in the window's page through the web engine's remote inspector (its
    page target wraps each message to the page); answers the evaluation's result."""
    import websockets  # Debian's python3-websockets; only this case needs it

    async def evaluate():
        deadline = time.monotonic() + limit
        while True:
            try:
                inspector = await websockets.connect("ws://%s/socket/1/1/WebPage" % INSPECTOR,
                                                  max_size=None, open_timeout=5)
                break
            except (OSError, asyncio.TimeoutError, websockets.InvalidHandshake):
                if time.monotonic() > deadline:
                    raise
                await asyncio.sleep(0.2)
        try:
            target = None
            while target is None:
                message = json.loads(await asyncio.wait_for(inspector.recv(), limit))
                if message.get("method") == "Target.targetCreated":
                    target = message["params"]["targetInfo"]["targetId"]
            inner = {"id": 1, "method": "Runtime.evaluate",
                     "params": {"expression": expression, "returnByValue": True}}
            await inspector.send(json.dumps({"id": 1, "method": "Target.sendMessageToTarget",
                                          "params": {"targetId": target,
                                                     "message": json.dumps(inner)}}))
            while True:
                message = json.loads(await asyncio.wait_for(inspector.recv(), limit))
                if message.get("method") == "Target.dispatchMessageFromTarget":
                    answer = json.loads(message["params"]["message"])
                    if answer.get("id") == 1:
                        return answer["result"]
        finally:
            await inspector.close()

    return asyncio.run(evaluate())


def visible_windows(display, title):
    found = display.run("xdotool", "search", "--onlyvisible", "--name", "^%s$" % title)
    return found.stdout.split()


def case_chooser_quit(folder, display):
    # The measured start leaves its leak check out: at exit it takes seconds of its own under the
    # sanitizer, and the second start below ends with it.
    options = os.environ.get("ASAN_OPTIONS", "")
    quiet_exit = {"ASAN_OPTIONS": (options + ":" if options else "") + "detect_leaks=0",
                  "WEBKIT_INSPECTOR_HTTP_SERVER": INSPECTOR, "TESSARIX_WEBVIEW_DEVTOOLS": "1"}
    desktop = Desktop(folder, display, environment=quiet_exit)
    try:
        window = find_window(display, desktop)
        wait_for_page(display, window, desktop, "chooser-page")
        # As the button editor's "Use App Icon..." does; the answer comes when the dialog closes.
        asked = run_in_page("window.webkit.messageHandlers.tessarix.postMessage("
                            "{cmd: 'choose_application', args: {}}) && 'asked'")
        assert asked["result"].get("value") == "asked", asked
        wait_for("the chooser never showed:\n" + desktop.output(),
                 lambda: visible_windows(display, CHOOSER_TITLE), limit=WINDOW_LIMIT)
        time.sleep(1.0)  # drawn, for the screenshot
        display.run("import", "-window", "root", shot_path("chooser-open"))

        asked_at = time.monotonic()
        desktop.process.send_signal(signal.SIGTERM)
        try:
            code = desktop.process.wait(QUIT_LIMIT)
        except subprocess.TimeoutExpired:
            raise AssertionError("SIGTERM with the chooser open: still running after %.0f s:\n%s"
                                 % (QUIT_LIMIT, desktop.output())) from None
        print("ended %.2f s after SIGTERM" % (time.monotonic() - asked_at))
        assert code == 0, desktop.output()
    finally:
        desktop.kill()

    # Nothing of the first is left to hand over to: the second start is the program itself.
    second = Desktop(folder, display, "second")
    try:
        window = find_window(display, second)
        wait_for_page(display, window, second, "chooser-second-start")
        assert second.process.poll() is None, second.output()
        assert not visible_windows(display, CHOOSER_TITLE), "the first chooser is still shown"
        second.process.send_signal(signal.SIGTERM)
        assert second.wait() == 0, second.output()
    finally:
        second.kill()


def refusal(name):
    return {"error": "Command %s not allowed by ACL" % name}


class Probe:
    """The probe window over its own folders; its page's reports come as they arrive."""

    def __init__(self, display, folder, environment):
        env = {**os.environ, **Desktop.folders(folder), "DISPLAY": display.name, **environment}
        self.display = display
        self.lines = []
        self.process = subprocess.Popen([PROBE, os.path.join(folder, "instance")], env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        self.pending = b""
        self.waiting = selectors.DefaultSelector()
        self.waiting.register(self.process.stdout, selectors.EVENT_READ)

    def next_report(self):
        # Read from the descriptor itself: a buffered reader may hold lines that select() no
        # longer sees.
        deadline = time.monotonic() + WINDOW_LIMIT
        while True:
            while b"\n" in self.pending:
                raw, _, self.pending = self.pending.partition(b"\n")
                line = raw.decode(errors="replace")
                self.lines.append(line + "\n")
                if line.startswith("REPORT "):
                    return json.loads(line[len("REPORT "):])
            left = deadline - time.monotonic()
            if left <= 0 or not self.waiting.select(left):
                break
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                break
            self.pending += chunk
        raise AssertionError("the probe page reported nothing more:\n" + "".join(self.lines))

    def window(self):
        found = self.display.run("xdotool", "search", "--onlyvisible", "--name",
                                 "^Tessarix$").stdout.split()
        assert found, "the probe's window is not to be found"
        return int(found[0])

    def stop(self):
        self.waiting.close()
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class TrayManager:
    """The system tray of an X11 desktop, as far as docking goes: it owns the tray selection,
    announces itself, and collects the dock requests that tray icons send it."""

    def __init__(self, display):
        x11 = x_library()
        self.x11 = x11
        self.display = x11.XOpenDisplay(display.name.encode())
        assert self.display, "the tray cannot open " + display.name
        root = x11.XDefaultRootWindow(self.display)
        self.window = x11.XCreateSimpleWindow(self.display, root, 0, 0, 1, 1, 0, 0, 0)
        selection = x11.XInternAtom(self.display, b"_NET_SYSTEM_TRAY_S0", 0)
        self.opcode = x11.XInternAtom(self.display, b"_NET_SYSTEM_TRAY_OPCODE", 0)
        x11.XSetSelectionOwner(self.display, selection, self.window, 0)
        event = XEvent()
        event.client.type = 33  # ClientMessage
        event.client.window = root
        event.client.message_type = x11.XInternAtom(self.display, b"MANAGER", 0)
        event.client.format = 32
        event.client.data[1] = selection
        event.client.data[2] = self.window
        x11.XSendEvent(self.display, root, 0, 1 << 17, ctypes.byref(event))  # StructureNotify
        x11.XFlush(self.display)

    def dock_request(self, limit=WINDOW_LIMIT):
        """The window of the first icon that asks to be docked."""
        deadline = time.monotonic() + limit
        connection = self.x11.XConnectionNumber(self.display)
        with selectors.DefaultSelector() as waiting:
            waiting.register(connection, selectors.EVENT_READ)
            while time.monotonic() < deadline:
                while self.x11.XPending(self.display):
                    event = XEvent()
                    self.x11.XNextEvent(self.display, ctypes.byref(event))
                    message = event.client
                    if (message.type == 33 and message.message_type == self.opcode
                            and message.data[1] == 0):  # SYSTEM_TRAY_REQUEST_DOCK
                        return message.data[2]
                waiting.select(deadline - time.monotonic())
        raise AssertionError("no tray icon asked to be docked within %.0f s" % limit)

    def close(self):
        self.x11.XCloseDisplay(self.display)


def x_monitors(display):
    """The monitors as `xrandr --listmonitors` gives them: name, x, y, width, height."""
    listed = display.run("xrandr", "--listmonitors").stdout
    monitors = []
    for line in listed.splitlines()[1:]:
        match = re.search(r"(\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+)\s+(\S+)$", line)
        assert match, line
        width, height, x, y, name = match.groups()
        monitors.append({"name": name, "position": {"x": int(x), "y": int(y)},
                         "size": {"width": int(width), "height": int(height)}})
    return monitors


def check_menus(display, probe, scale, inner):
    """A menu bar the page sets stands above the view; an item of a pop-up menu that the user
    clicks reaches the item's listener in the page."""
    bar = probe.next_report()["bar"]
    assert bar["set"] == {"ok": None}, bar
    assert bar["inner"] == {"ok": {"width": inner[0], "height": inner[1]}}, bar
    top = bar["position"]["ok"]["y"]
    assert bar["position"]["ok"]["x"] == 0 and top > 0, bar
    assert bar["size"]["ok"] == {"width": inner[0], "height": inner[1] - top}, bar

    assert probe.next_report() == {"stage": "popup", "shown": {"ok": None}}
    # The pop-up opens at (200, 150) of the window, which stands at the screen's top left; its
    # one item lies just inside that corner.
    display.run("xdotool", "mousemove", str(200 + 12 * scale), str(150 + 8 * scale))
    display.run("xdotool", "click", "1")
    assert probe.next_report() == {"stage": "chosen",
                                   "chosen": {"handler": 77, "payload": "pick"}}


def case_modules(folder, _display):
    # The X server counts device pixels: at GDK_SCALE 2 the window's 1180 x 820 logical pixels
    # are 2360 x 1640 of them.
    rows = [
        {"scale": 1, "theme": None, "expected_theme": "light", "screen": "1600x1000x24"},
        {"scale": 2, "theme": "Adwaita:dark", "expected_theme": "dark", "screen": "2560x1800x24"},
    ]
    for row in rows:
        display = Display(row["screen"])
        probe = None
        tray = None
        try:
            tray = TrayManager(display)
            display.run("xdotool", "mousemove", "124", "456")
            environment = {"GDK_SCALE": str(row["scale"]), "GTK_THEME": row["theme"]}
            environment = {key: value for key, value in environment.items() if value}
            probe = Probe(display, os.path.join(folder, str(row["scale"])), environment)
            report = probe.next_report()
            window = probe.window()
            assert "failure" not in report, report
            got = report["results"]
            info = window_info(display, window)
            width, height = int(info["Width"]), int(info["Height"])
            scale = row["scale"]
            assert (width, height) == (1180 * scale, 820 * scale), (width, height)
            inner = {"x": int(info["Absolute upper-left X"]),
                     "y": int(info["Absolute upper-left Y"])}
            monitors = x_monitors(display)
            assert len(monitors) == 1, monitors
            expected = {
                "plugin:app|version": {"ok": "0.1.17"},
                "plugin:app|name": {"ok": "Tessarix"},
                "plugin:window|title": {"ok": "Tessarix"},
                "plugin:window|theme": {"ok": row["expected_theme"]},
                "plugin:window|scale_factor": {"ok": scale},
                "plugin:window|inner_size": {"ok": {"width": width, "height": height}},
                "plugin:window|outer_size": {"ok": {"width": width, "height": height}},
                "plugin:window|inner_position": {"ok": inner},
                "plugin:window|is_maximized": {"ok": False},
                "plugin:window|is_visible": {"ok": True},
                "plugin:window|get_all_windows": {"ok": ["main"]},
                "plugin:window|cursor_position": {"ok": {"x": 124, "y": 456}},
                "plugin:webview|webview_size": {"ok": {"width": width, "height": height}},
                "plugin:window|inner_size@elsewhere": {"error": "window not found: elsewhere"},
                "plugin:window|set_title": refusal("plugin:window|set_title"),
                "plugin:window|close": refusal("plugin:window|close"),
                "no_such_program_command": {"error": "Command no_such_program_command not found"},
                "plugin:menu|set_as_help_menu_for_nsapp": {
                    "error": "the application's help and windows menus exist only on macOS"},
            }
            for name, answer in expected.items():
                assert got[name] == answer, (name, got[name], answer)
            # Without a window manager the work area is the whole monitor.
            for name in ("plugin:window|primary_monitor", "plugin:window|current_monitor",
                         "plugin:window|monitor_from_point"):
                monitor = got[name]["ok"]
                assert monitor["scaleFactor"] == scale, (name, monitor)
                assert monitor["workArea"] == {"position": monitors[0]["position"],
                                               "size": monitors[0]["size"]}, (name, monitor)
                shown = {key: monitor[key] for key in ("name", "position", "size")}
                assert shown == monitors[0], (name, shown, monitors[0])
            assert got["plugin:window|available_monitors"]["ok"] == [
                got["plugin:window|primary_monitor"]["ok"]], got
            assert got["events"] == {"listened": {"ok": 1}, "emitted": {"ok": None},
                                     "delivered": {"handler": 41, "payload": {"n": 7}}}, got
            check_menus(display, probe, scale, (width, height))
            made = probe.next_report()
            assert made == {"stage": "tray", "made": {"ok": {"rid": made["made"]["ok"]["rid"],
                                                             "id": "probe-tray"}}}, made
            assert tray.dock_request() != 0
            display.close_request(window)
            assert probe.process.wait(EXIT_LIMIT) == 0, "".join(probe.lines)
        finally:
            if probe is not None:
                probe.stop()
            if tray is not None:
                tray.close()
            display.stop()


CASES = {
    "window": (case_window, True),
    "second_start": (case_second_start, True),
    "storage": (case_storage, True),
    "no_display": (case_no_display, False),
    "no_folder": (case_no_folder, True),
    "no_module": (case_no_module, True),
    "modules": (case_modules, False),
    "finish_setup": (case_finish_setup, True),
    "chooser_quit": (case_chooser_quit, True),
}


def main():
    ensure_own_network()
    if len(sys.argv) != 2 or sys.argv[1] not in CASES:
        sys.exit("usage: desktop_window_test.py " + "|".join(CASES))
    case, needs_display = CASES[sys.argv[1]]
    folder = new_folder("window-" + sys.argv[1])
    with case_processes():
        display = Display() if needs_display else None
        try:
            case(folder, display)
        finally:
            if display is not None:
                display.stop()
    print("PASS")


if __name__ == "__main__":
    main()
