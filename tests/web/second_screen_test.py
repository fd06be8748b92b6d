"""The Second Screen panel in chromium over the real desktop set-up: the paired iPad on the fake
usbmuxd of the cable tests starts a second screen on a private Xvfb (one RandR monitor, as in
the second screen's integration case), the panel lists it, switches its mode and stops it, and
the driver guide, opened from the feature set-up, stores Mirror as the start mode."""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
import deck_press_test as deck  # noqa: E402
from usb_help_test import GatedUsbmuxd  # noqa: E402
from web_harness import TABLET, BrowserCase, run_cases, with_shell  # noqa: E402


def x_tool(display, *arguments):
    subprocess.run(list(arguments), env=dict(os.environ, DISPLAY=display), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wait_for_display_status(usbmuxd, predicate):
    """The next "display.status" meant for the phone itself that `predicate` accepts; the
    desktop's session lists are skipped."""
    while True:
        message = usbmuxd.wait_for("display.status")
        if "sessions" not in message and predicate(message):
            return message


def case_second_screen():
    xvfb = deck.Xvfb("3200x1080x24")
    folder = {}
    try:
        display = xvfb.display
        # One physical monitor: a RandR monitor over the screen's output, primary.
        x_tool(display, "xrandr", "--setmonitor", "*PRIMARY", "1920/508x1080/286+0+0", "screen")
        x_tool(display, "xrandr", "--output", "screen", "--primary")

        def environment(root):
            folder["usbmuxd"] = GatedUsbmuxd(
                root, {"type": "client.hello", "token": TABLET, "deviceName": "iPad"},
                plugged=True)
            return {"TESSARIX_USBMUXD_SOCKET": folder["usbmuxd"].path, "DISPLAY": display}

        def body(env):
            usbmuxd = folder["usbmuxd"]
            browser = BrowserCase(env, "second_screen_test.mjs", "second_screen")
            try:
                browser.expect("start")
                usbmuxd.wait_for("state.snapshot")
                # One frame a second: the video is not what this case looks at.
                usbmuxd.send({"type": "display.control", "action": "start", "width": 1280,
                              "height": 800, "framerate": 1, "deviceModel": "iPad Air"})
                started = wait_for_display_status(usbmuxd, lambda m: "active" in m)
                assert started["active"] is True, started
                browser.say("started")
                browser.expect("mirrored")
                mirrored = wait_for_display_status(
                    usbmuxd, lambda m: (m.get("state") or {}).get("displayMode") == "mirror")
                assert mirrored["active"] is True, mirrored
                browser.say("phone mirrors")
                browser.expect("stopped")
                stopped = wait_for_display_status(usbmuxd, lambda m: m.get("active") is False)
                assert stopped.get("reason") == "stopped_from_desktop", stopped
                browser.say("phone stopped")
                browser.finish()
            finally:
                browser.kill()
                usbmuxd.close()

        with_shell("web-second-screen", body, extra_env=environment)
    finally:
        xvfb.stop()


if __name__ == "__main__":
    run_cases(globals())
