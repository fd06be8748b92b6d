"""A phone on the cable asks a real `tessarix --headless` for a second screen on a private Xvfb.
The X screen is made to look like one 1920x1080 physical monitor (a RandR 1.5 monitor over the
screen's output, made primary); the companion adds its virtual monitor beside it as the RandR
monitor "TESSARIX-1", the phone's touches move the X pointer on it (checked with XQueryPointer
through xdotool), and stopping or pulling the cable takes the monitor away again. The phone is the
fake usbmuxd of the cable cases; the video it streams is decoded with ffmpeg. Skipped (77) when
Xvfb, xrandr, xdotool or ffmpeg is missing.
"""

import os
import shutil
import stat
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cable_test as cable  # noqa: E402
import companion_harness as harness  # noqa: E402
import deck_press_test as deck  # noqa: E402

SKIPPED = 77
LIMIT = 20.0
# Wide enough for the physical monitor and a 1280x800 virtual one to its right.
SCREEN = "3200x1080x24"


def x_tool(display, *arguments):
    return subprocess.run(list(arguments), env=dict(os.environ, DISPLAY=display), check=True,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout


def monitors(display):
    return x_tool(display, "xrandr", "--listmonitors")


def pointer(display):
    values = dict(line.split("=", 1) for line in
                  x_tool(display, "xdotool", "getmouselocation", "--shell").split())
    return int(values["X"]), int(values["Y"])


def wait_until(predicate, what):
    deadline = time.monotonic() + LIMIT
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def touch_frame(batch, sequence):
    payload = cable.json.dumps(batch).encode()
    header = b"TXMP" + struct.pack(">BBHIIQ", 4, 0, 0, len(payload), sequence, 0)
    return header + payload


def with_second_screen(name, body):
    for tool in ("Xvfb", "xrandr", "xdotool"):
        if shutil.which(tool) is None:
            print(f"skipped: {tool} is not installed")
            sys.exit(SKIPPED)
    xvfb = deck.Xvfb(SCREEN)
    try:
        display = xvfb.display
        # One physical monitor: a RandR monitor over the screen's output, primary.
        x_tool(display, "xrandr", "--setmonitor", "*PRIMARY", "1920/508x1080/286+0+0", "screen")
        x_tool(display, "xrandr", "--output", "screen", "--primary")
        os.environ["DISPLAY"] = display
        hello = {"type": "client.hello", "token": cable.PHONE, "deviceName": "iPhone"}
        return cable.with_cable(name, hello, lambda usbmuxd, _companion: body(usbmuxd, display))
    finally:
        xvfb.stop()


def send_frame(usbmuxd, frame):
    usbmuxd.cable.sendall(struct.pack(">I", len(frame)) + frame)


def case_start_touch_and_stop():
    def body(usbmuxd, display):
        usbmuxd.wait_for("state.snapshot")
        # One frame a second: the video is not what this case looks at.
        usbmuxd.send({"type": "display.control", "action": "start", "width": 1280,
                      "height": 800, "framerate": 1, "deviceModel": "iPad"})
        started = usbmuxd.wait_for("display.status")
        assert started["active"] is True, started
        state = started["state"]
        assert (state["displayId"], state["originX"], state["originY"]) == (101, 1920, 0), state
        assert (state["logicalWidth"], state["logicalHeight"]) == (1280, 800), state
        assert state["displayMode"] == "extended" and state["canExtend"] is True, state
        assert "TESSARIX-1 1280/" in monitors(display), monitors(display)
        assert "TESSARIX-2" not in monitors(display), monitors(display)
        # The cursor went to the middle of the new monitor.
        wait_until(lambda: pointer(display) == (1920 + 640, 400), "the focused cursor")

        # A touch batch as a message: the right edge lands on the monitor's last column.
        usbmuxd.send({"type": "touch.input", "action": "move", "touches": [{"x": 1.0, "y": 0.5}]})
        wait_until(lambda: pointer(display) == (3199, 400), "the touch at the right edge")
        # The same as a kind-4 media frame; an older seq afterwards is dropped.
        send_frame(usbmuxd, touch_frame({"action": "move", "seq": 9,
                                         "touches": [{"x": 0.0, "y": 0.0}]}, 1))
        wait_until(lambda: pointer(display) == (1920, 0), "the touch of the media frame")
        send_frame(usbmuxd, touch_frame({"action": "up", "seq": 9,
                                         "touches": [{"x": 0.5, "y": 0.5}]}, 2))
        usbmuxd.send({"type": "display.status"})
        status = usbmuxd.wait_for("display.status")
        assert status["usbOnly"] is True and status["active"] is True, status
        assert status["state"]["touchEventsProcessed"] == 2, status
        assert pointer(display) == (1920, 0), pointer(display)

        usbmuxd.send({"type": "display.control", "action": "stop"})
        stopped = usbmuxd.wait_for("display.status")
        assert stopped == {"type": "display.status", "targetToken": cable.PHONE,
                           "active": False}, stopped
        wait_until(lambda: "TESSARIX" not in monitors(display), "the monitor to go")
    log = with_second_screen("second-screen", body)
    assert cable.PHONE not in log, "a device token reached the log"
    assert "displays: XRandR monitors on display" in log, log


def case_video_reaches_the_phone():
    def body(usbmuxd, display):
        # The whole desktop is one red: every frame of the virtual monitor shows it.
        x_tool(display, "xsetroot", "-solid", "#ff0000")
        usbmuxd.wait_for("state.snapshot")
        usbmuxd.send({"type": "display.control", "action": "start", "width": 1280,
                      "height": 800, "framerate": 10})
        assert usbmuxd.wait_for("display.status")["active"] is True
        frames = [usbmuxd.media.get(timeout=LIMIT) for _ in range(12)]
        headers = [struct.unpack(">4sBBHIIQ", frame[:24]) for frame in frames]
        for (magic, kind, flags, bits, length, sequence, stamp), frame in zip(headers, frames):
            assert (magic, kind) == (b"TXMP", 3), (magic, kind)
            assert length == len(frame) - 24 and stamp > 0
        assert [header[5] for header in headers] == list(range(12)), headers
        assert (headers[0][2], headers[0][3]) == (1, 5), headers[0]
        stream = os.path.join(harness.new_folder("second-screen-video"), "screen.264")
        with open(stream, "wb") as file:
            for frame in frames:
                file.write(frame[24:])
        probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                "stream=width,height,nb_read_frames,color_range,color_space",
                                "-of", "default=noprint_wrappers=1", stream],
                               check=True, stdout=subprocess.PIPE, text=True).stdout
        assert "width=1280\nheight=800\n" in probe, probe
        assert "color_range=tv" in probe and "color_space=smpte170m" in probe, probe
        assert "nb_read_frames=12" in probe, probe
        rgb = subprocess.run(["ffmpeg", "-v", "error", "-i", stream, "-frames:v", "1", "-f",
                              "rawvideo", "-pix_fmt", "rgb24", "-"],
                             check=True, stdout=subprocess.PIPE).stdout
        assert len(rgb) == 1280 * 800 * 3, len(rgb)
        offset = (100 * 1280 + 100) * 3
        red, green, blue = rgb[offset:offset + 3]
        assert red > 235 and green < 20 and blue < 20, (red, green, blue)
        usbmuxd.send({"type": "display.control", "action": "stop"})
        usbmuxd.wait_for("display.status")
    for tool in ("ffmpeg", "ffprobe", "xsetroot"):
        if shutil.which(tool) is None:
            print(f"skipped: {tool} is not installed")
            sys.exit(SKIPPED)
    # The hardware path asked for: this computer lists no hardware encoder, so the stream goes
    # on in software after saying why.
    os.environ["TESSARIX_WINDOWS_SECOND_SCREEN_BACKEND"] = "hardware"
    try:
        log = with_second_screen("second-screen-video", body)
    finally:
        del os.environ["TESSARIX_WINDOWS_SECOND_SCREEN_BACKEND"]
    assert "[tessarix-streamer] First Windows H.264 frame ready" in log, log
    assert ("[tessarix-streamer] Hardware H.264 unavailable; using software: No Windows hardware "
            "H.264 encoder accepted BGRA frames\n") in log, log


def case_pulling_the_cable_takes_the_monitor_away():
    def body(usbmuxd, display):
        usbmuxd.wait_for("state.snapshot")
        usbmuxd.send({"type": "display.control", "action": "start", "width": 1280,
                      "height": 800, "framerate": 1})
        assert usbmuxd.wait_for("display.status")["active"] is True
        assert "TESSARIX-1" in monitors(display)
        usbmuxd.cable.close()
        wait_until(lambda: "TESSARIX" not in monitors(display), "the monitor to go with the cable")
        assert "PRIMARY" in monitors(display)
    with_second_screen("second-screen-cable", body)


def case_metrics_log_stays_private():
    # Under the log's old name in a shared temporary folder wait a FIFO that nobody reads and a
    # link to a private file: the video still flows and stops when asked, neither is touched, and
    # the log is written in the companion's own state folder, for its user alone.
    shared = harness.new_folder("second-screen-shared-tmp")
    os.chmod(shared, 0o1777)
    planted_fifo = os.path.join(shared, "Tessarix-stream-metrics.log")
    os.mkfifo(planted_fifo, 0o666)
    victim = os.path.join(harness.new_folder("second-screen-victim"), "private.txt")
    with open(victim, "w") as file:
        file.write("untouched\n")
    planted_link = os.path.join(shared, "link")
    os.symlink(victim, planted_link)
    os.environ["TMPDIR"] = shared
    state = {}

    def body(usbmuxd, display):
        state["folder"] = os.path.join(os.path.dirname(usbmuxd.path), "state", "tessarix")
        usbmuxd.wait_for("state.snapshot")
        usbmuxd.send({"type": "display.control", "action": "start", "width": 1280,
                      "height": 800, "framerate": 10})
        assert usbmuxd.wait_for("display.status")["active"] is True
        for _ in range(5):
            usbmuxd.media.get(timeout=LIMIT)
        usbmuxd.send({"type": "display.control", "action": "stop"})
        assert usbmuxd.wait_for("display.status")["active"] is False
    try:
        with_second_screen("second-screen-metrics", body)
    finally:
        del os.environ["TMPDIR"]
    assert sorted(os.listdir(shared)) == ["Tessarix-stream-metrics.log", "link"]
    assert stat.S_ISFIFO(os.lstat(planted_fifo).st_mode)
    with open(victim) as file:
        assert file.read() == "untouched\n"
    log = os.path.join(state["folder"], "Tessarix-stream-metrics.log")
    assert stat.S_ISREG(os.lstat(log).st_mode) and os.path.getsize(log) > 0
    modes = {path: stat.S_IMODE(os.lstat(path).st_mode) for path in (state["folder"], log)}
    assert modes == {state["folder"]: 0o700, log: 0o600}, modes


if __name__ == "__main__":
    harness.run_cases(globals(), "second_screen_test.py")
