"""A paired phone moves the pointer of a private Xvfb with "trackpad.event" messages to a real
`tessarix --headless`; the pointer is read back through XQueryPointer (libX11 by ctypes). Until
the companion injects through XTest (it says which backend it uses on standard error), the case
is skipped: a recording injector moves no pointer."""

import asyncio
import ctypes
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import companion_harness as harness  # noqa: E402
import deck_press_test as deck  # noqa: E402
import websockets  # noqa: E402

PHONE = "c" * 64
LIMIT = 30.0
SKIPPED = 77  # SKIP_RETURN_CODE of the CTest case


class Pointer:
    """The core pointer of one display, read and placed through libX11."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XQueryPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [
            ctypes.POINTER(ctypes.c_ulong)] * 2 + [ctypes.POINTER(ctypes.c_int)] * 4 + [
            ctypes.POINTER(ctypes.c_uint)]
        self.x11.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                          ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                          ctypes.c_uint, ctypes.c_int, ctypes.c_int]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XChangePointerControl.argtypes = [ctypes.c_void_p] + [ctypes.c_int] * 5
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.handle = self.x11.XOpenDisplay(display.encode())
        assert self.handle, "cannot open " + display
        self.root = self.x11.XDefaultRootWindow(self.handle)

    def position(self):
        root, child = ctypes.c_ulong(), ctypes.c_ulong()
        rx, ry, wx, wy = (ctypes.c_int() for _ in range(4))
        mask = ctypes.c_uint()
        self.x11.XQueryPointer(self.handle, self.root, ctypes.byref(root), ctypes.byref(child),
                               ctypes.byref(rx), ctypes.byref(ry), ctypes.byref(wx),
                               ctypes.byref(wy), ctypes.byref(mask))
        return rx.value, ry.value

    def place(self, x, y):
        self.x11.XWarpPointer(self.handle, 0, self.root, 0, 0, 0, 0, x, y)
        self.x11.XSync(self.handle, 0)

    def without_acceleration(self):
        # 1/1 with no threshold: relative motion arrives pixel for pixel.
        self.x11.XChangePointerControl(self.handle, 1, 1, 1, 1, 0)
        self.x11.XSync(self.handle, 0)

    def wait_for(self, wanted):
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            if self.position() == wanted:
                return
            time.sleep(0.02)  # the glide spreads over a few 4 ms ticks: poll the server
        raise AssertionError(f"pointer at {self.position()}, wanted {wanted}")

    def close(self):
        self.x11.XCloseDisplay(self.handle)


def paired_config():
    root = harness.new_folder("trackpad-pointer")
    config = os.path.join(root, "config")
    os.makedirs(config)
    devices = [{"token": PHONE, "device": {"id": "id-c", "name": "Phone", "platform": "android",
                                           "pairedAt": "2024-01-01T00:00:00.000Z"}}]
    with open(os.path.join(config, "paired-devices.json"), "w") as file:
        json.dump(devices, file)
    return config, os.path.join(root, "data")


def injection_backend(companion):
    text = companion.stderr.wait_for(lambda t: "[quillmarsh] input injection: " in t, LIMIT)
    return "xtest" if "input injection: XTest" in text else "recording"


def case_move_reaches_the_pointer():
    xvfb = deck.Xvfb()
    pointer = None
    companion = None
    try:
        pointer = Pointer(xvfb.display)
        pointer.without_acceleration()
        pointer.place(200, 300)
        os.environ["DISPLAY"] = xvfb.display
        config, data = paired_config()
        companion = harness.start_serving_companion(config, data)

        async def run():
            url = f"ws://127.0.0.1:{companion.port}/ws?token={PHONE}"
            async with websockets.connect(url, open_timeout=LIMIT) as client:
                await client.send(json.dumps({"type": "trackpad.mode", "active": True}))
                # {dx 10, dt 0.016}: gain 1.7085, 4 + 5 + 4 + 4 pixels over four ticks.
                await client.send(json.dumps({"type": "trackpad.event", "event": "move",
                                              "dx": 10, "dy": 0, "dt": 0.016, "seq": 1}))
                if injection_backend(companion) == "recording":
                    return False
                await asyncio.get_running_loop().run_in_executor(None, pointer.wait_for,
                                                                 (217, 300))
                # The same move again but upwards, then a repeated number that must be dropped.
                await client.send(json.dumps({"type": "trackpad.event", "event": "move",
                                              "dx": 0, "dy": -10, "dt": 0.016, "seq": 2}))
                await client.send(json.dumps({"type": "trackpad.event", "event": "move",
                                              "dx": 0, "dy": -10, "dt": 0.016, "seq": 2}))
                await asyncio.get_running_loop().run_in_executor(None, pointer.wait_for,
                                                                 (217, 283))
                return True

        moved = asyncio.run(run())
        code = companion.stop()
        stderr = companion.stderr.text()
        assert code == 0, stderr
        harness.assert_clean_stderr(stderr)
        if not moved:
            print("skipped: the companion injects through the recording backend, which moves "
                  "no pointer")
            sys.exit(SKIPPED)
        assert pointer.position() == (217, 283), pointer.position()
    finally:
        if companion is not None and companion.process.poll() is None:
            companion.kill()
        if pointer is not None:
            pointer.close()
        xvfb.stop()


if __name__ == "__main__":
    harness.run_cases(globals(), "trackpad_pointer_test.py")
