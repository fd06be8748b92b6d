"""The Screen & Camera screen's camera in chromium over the real desktop set-up: two paired
phones online (python), the page chooses one and starts its camera, the phone answers the
companion's "camera.control" with its camera status and streams H.264 made by ffmpeg, pictures
come out of the camera bridge, the page shows the stream live and stops it again. The page's
half also walks the webcam set-up states this machine reaches.

The two halves meet on the browser case's standard input and output, one line each way."""

import asyncio
import importlib.util
import json
import os
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from web_harness import (LIMIT, PHONE, TABLET, BrowserCase, elevation_that_finishes_nothing,  # noqa: E402
                         run_cases, with_shell)

# The stream and media-frame helpers of the camera's own end-to-end test.
_spec = importlib.util.spec_from_file_location(
    "camera_end_to_end", os.path.join(HERE, "..", "integration", "camera_test.py"))
camera_end_to_end = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(camera_end_to_end)

BRIDGE = ("127.0.0.1", 35890)
HEADER_SIZE = 128
# What the phone reports of its camera: a wide rear lens with two sizes, an ultra-wide one and a
# front camera, and the stabilization it supports.
CAPTURE = {
    "position": "back", "width": 640, "height": 480, "fps": 30, "rotation": 0,
    "screenSaver": False, "lensId": "wide", "stabilizationPolicy": "responsive",
    "modes": [
        {"position": "back", "width": 640, "height": 480, "frameRates": [30],
         "lensId": "wide", "lensLabel": "Wide"},
        {"position": "back", "width": 1280, "height": 720, "frameRates": [30, 60],
         "lensId": "wide", "lensLabel": "Wide"},
        {"position": "back", "width": 1920, "height": 1080, "frameRates": [30],
         "lensId": "ultra", "lensLabel": "Ultra Wide"},
        {"position": "front", "width": 640, "height": 480, "frameRates": [30]},
    ],
}


class CameraPhone:
    """A paired phone that does what the companion's "camera.control" asks: on "start" it
    reports its camera as active and streams the units until "stop", after which it reports
    its camera as off. Every control message it got is kept."""

    def __init__(self, token, units=None):
        self.token = token
        self.units = units
        self.ready = threading.Event()
        self.controls = []
        self.arrived = threading.Condition()
        self.streaming = False
        self.stopping = None
        self.thread = threading.Thread(target=lambda: asyncio.run(self._run()), daemon=True)
        self.thread.start()

    async def _run(self):
        import websockets
        self.stopping = asyncio.Event()
        url = f"ws://127.0.0.1:4177/ws?token={self.token}"
        for _ in range(int(LIMIT * 10)):
            try:
                async with websockets.connect(url, open_timeout=5, max_size=None) as client:
                    await client.send(json.dumps({"type": "client.hello", "platform": "android"}))
                    self.ready.set()
                    reader = asyncio.ensure_future(self._read(client))
                    await self.stopping.wait()
                    reader.cancel()
                    return
            except OSError:
                await asyncio.sleep(0.1)

    async def _read(self, client):
        stream = None
        async for text in client:
            if not isinstance(text, str):
                continue
            message = json.loads(text)
            if message.get("type") != "camera.control":
                continue
            with self.arrived:
                self.controls.append(message)
                self.arrived.notify_all()
            action = message.get("action")
            if action == "start" and self.units is not None:
                await client.send(json.dumps({"type": "camera.status", "active": True,
                                              "cameraPosition": "back", "capture": CAPTURE}))
                if stream is None:
                    stream = asyncio.ensure_future(self._stream(client))
            elif action == "stop":
                if stream is not None:
                    stream.cancel()
                    stream = None
                await client.send(json.dumps({"type": "camera.status", "active": False,
                                              "capture": CAPTURE}))

    async def _stream(self, client):
        sequence = 0
        while True:
            unit = self.units[sequence % len(self.units)]
            await client.send(camera_end_to_end.media_frame(1, sequence, unit))
            sequence += 1
            await asyncio.sleep(1 / 30)

    def wait_for_control(self, predicate, timeout=LIMIT):
        with self.arrived:
            return self.arrived.wait_for(
                lambda: next((m for m in self.controls if predicate(m)), None), timeout)

    def close(self):
        if self.stopping is not None:
            self.stopping._loop.call_soon_threadsafe(self.stopping.set)
        self.thread.join(10)


def read_bridge_picture():
    """The size of the first picture that the camera bridge hands a reader."""
    deadline = time.monotonic() + LIMIT
    while True:
        try:
            reader = socket.create_connection(BRIDGE, timeout=LIMIT)
            break
        except OSError:
            assert time.monotonic() < deadline, "the camera bridge never accepted a reader"
            time.sleep(0.05)
    try:
        def exactly(count):
            chunks = []
            while count > 0:
                chunk = reader.recv(min(count, 1 << 20))
                assert chunk, "the bridge closed the connection"
                chunks.append(chunk)
                count -= len(chunk)
            return b"".join(chunks)
        header = exactly(HEADER_SIZE)
        assert header[0:4] == b"EKAV" and header[20:24] == b"ARGB", header[:24]
        width, height = int.from_bytes(header[8:12], "little"), int.from_bytes(header[12:16], "little")
        exactly(width * height * 4)
        return width, height
    finally:
        reader.close()


def case_camera():
    units = camera_end_to_end.make_stream(640, 480, 30)

    def body(env):
        browser = BrowserCase(env, "camera_test.mjs", "camera")
        phone = tablet = None
        try:
            # The page first shows this computer's own webcam state, with no phone online.
            browser.expect("tablet?")
            tablet = CameraPhone(TABLET)
            assert tablet.ready.wait(LIMIT), "the tablet did not connect"
            browser.say("tablet")
            browser.expect("phone?")
            phone = CameraPhone(PHONE, units)
            assert phone.ready.wait(LIMIT), "the phone did not connect"
            browser.say("phone")

            browser.expect("started")
            start = phone.wait_for_control(lambda m: m.get("action") == "start")
            assert start is not None, "the phone was never asked to start its camera"
            assert start == {
                "type": "camera.control", "targetToken": PHONE, "action": "start",
                "cameraLensId": None, "cameraPosition": "back", "enabled": False, "factor": 1,
                "fps": 30, "resolution": "720p", "stabilizationPolicy": None,
                "screenSaver": False,
            }, start
            assert tablet.controls == [], tablet.controls
            assert read_bridge_picture() == (640, 480)
            browser.say("pictures")

            browser.expect("applied")
            applied = phone.wait_for_control(
                lambda m: m.get("action") == "start" and m.get("fps") == 60)
            assert applied is not None, phone.controls
            assert applied["resolution"] == "1280x720" and applied["cameraLensId"] == "wide", applied
            assert applied["stabilizationPolicy"] == "maximum" and applied["screenSaver"] is True, \
                applied
            browser.say("checked")

            browser.expect("stopped")
            assert phone.wait_for_control(lambda m: m.get("action") == "stop") is not None
            browser.finish()
        finally:
            if browser.process.poll() is None:
                browser.process.kill()
            for each in (phone, tablet):
                if each is not None:
                    each.close()
    with_shell("web-camera", body, extra_env=elevation_that_finishes_nothing)



if __name__ == "__main__":
    run_cases(globals())
