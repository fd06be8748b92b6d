"""The phone camera against a real `tessarix --headless`: a python phone paired in
paired-devices.json claims the camera with "camera.status", streams H.264 made by ffmpeg
(libx264) as kind-1 media frames over the websocket, and python readers on the camera bridge
(127.0.0.1:35890) take the decoded pictures.

The bridge's port is fixed, so each case runs in a network namespace of its own.
"""

import asyncio
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import companion_harness as harness  # noqa: E402
import websockets  # noqa: E402

PHONE = "a" * 64
TABLET = "b" * 64
BRIDGE = ("127.0.0.1", 35890)
HEADER_SIZE = 128
RECEIVE_LIMIT = 30.0
CAPTURE = {
    "position": "back", "width": 640, "height": 480, "fps": 30, "rotation": 0,
    "modes": [{"position": "back", "width": 640, "height": 480, "frameRates": [30]}],
}


def device(token, platform, name):
    return {"token": token, "device": {"id": "id-" + token[:8], "name": name,
                                       "platform": platform,
                                       "pairedAt": "2024-01-01T00:00:00.000Z"}}


def make_stream(width, height, frames):
    """Access units of an Annex B stream from libx264, split at its access unit delimiters."""
    folder = tempfile.mkdtemp(prefix="camera-stream-", dir=os.environ.get("TESSARIX_TEST_TMP"))
    path = os.path.join(folder, "cam.h264")
    subprocess.run(
        ["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         f"testsrc=size={width}x{height}:rate=30", "-frames:v", str(frames), "-c:v", "libx264",
         "-preset", "ultrafast", "-tune", "zerolatency", "-pix_fmt", "yuv420p",
         "-x264-params", "aud=1:keyint=10", "-bsf:v", "h264_mp4toannexb", "-f", "h264", path],
        check=True)
    data = open(path, "rb").read()
    delimiter = b"\x00\x00\x00\x01\x09"
    starts = []
    at = data.find(delimiter)
    while at >= 0:
        starts.append(at)
        at = data.find(delimiter, at + 1)
    return [data[begin:end] for begin, end in zip(starts, starts[1:] + [len(data)])]


def media_frame(kind, sequence, payload):
    return b"TXMP" + struct.pack(">BBHIIQ", kind, 0, 0, len(payload), sequence,
                                 int(time.time() * 1_000_000)) + payload


class BridgeReader:
    """A reader of the camera bridge: checks every header and keeps the sizes it saw."""

    def __init__(self):
        deadline = time.monotonic() + RECEIVE_LIMIT
        while True:
            try:
                self.socket = socket.create_connection(BRIDGE, timeout=RECEIVE_LIMIT)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def read_exactly(self, count):
        chunks = []
        while count > 0:
            chunk = self.socket.recv(min(count, 1 << 20))
            assert chunk, "the bridge closed the connection"
            chunks.append(chunk)
            count -= len(chunk)
        return b"".join(chunks)

    def read_frame(self):
        header = self.read_exactly(HEADER_SIZE)
        assert header[0:4] == b"EKAV" and header[20:24] == b"ARGB", header[:24]
        version, width, height, stride = struct.unpack_from("<4I", header, 4)
        (length,) = struct.unpack_from("<I", header, 48)
        assert version == 1 and stride == width * 4 and length == width * height * 4
        assert header[24:48] == bytes(24) and header[52:128] == bytes(76)
        pixels = self.read_exactly(length)
        return width, height, pixels

    def close(self):
        self.socket.close()


class CameraCompanion:
    def __init__(self, name):
        root = harness.new_folder(name)
        config = os.path.join(root, "config")
        os.makedirs(config)
        with open(os.path.join(config, "paired-devices.json"), "w") as file:
            json.dump([device(PHONE, "android", "Phone"), device(TABLET, "ios", "Tablet")], file)
        self.companion = harness.start_serving_companion(config, os.path.join(root, "data"))
        self.url = f"ws://127.0.0.1:{self.companion.port}/ws?token="

    def finish(self):
        code = self.companion.stop()
        assert code == 0, self.companion.stderr.text()
        harness.assert_clean_stderr(self.companion.stderr.text())

    def kill(self):
        self.companion.kill()


async def receive_type(client, wanted):
    while True:
        message = json.loads(await asyncio.wait_for(client.recv(), RECEIVE_LIMIT))
        if message.get("type") == wanted:
            return message


async def claim_camera(client):
    await client.send(json.dumps({"type": "camera.status", "active": True,
                                  "cameraPosition": "back", "capture": CAPTURE}))
    reply = await receive_type(client, "camera.status")
    assert reply["active"] is True and reply["allowed"] is True, reply
    assert reply["error"] is None and reply["cameraPosition"] == "back", reply
    assert reply["audioVersion"] == 1 and reply["audioSupported"] is False, reply


async def stream_until(phone, units, done, first_sequence=0):
    """Sends the units at 30 per second, from the start again when they run out, until `done`
    (a future) is resolved: on a loaded machine the intake drops late units and waits for the
    next keyframe, as it should, so a test waits for pictures rather than counting units."""
    sequence = first_sequence
    deadline = time.monotonic() + RECEIVE_LIMIT
    while not done.done() and time.monotonic() < deadline:
        await phone.send(media_frame(1, sequence, units[(sequence - first_sequence) % len(units)]))
        sequence += 1
        await asyncio.sleep(1 / 30)
    return sequence


def run(coroutine):
    asyncio.run(asyncio.wait_for(coroutine, 180))


def case_stream_reaches_the_bridge():
    """Pictures of the phone's size come out of the bridge, for two readers at once; a second
    phone is refused the camera while the first holds it."""
    units = make_stream(640, 480, 45)
    camera = CameraCompanion("camera-stream")
    try:
        async def body():
            phone = await websockets.connect(camera.url + PHONE, max_size=None)
            await claim_camera(phone)
            readers = [BridgeReader(), BridgeReader()]
            loop = asyncio.get_running_loop()
            pending = asyncio.gather(*[loop.run_in_executor(None, reader.read_frame)
                                       for reader in readers])
            await stream_until(phone, units, pending)
            frames = await asyncio.wait_for(pending, RECEIVE_LIMIT)
            for width, height, pixels in frames:
                assert (width, height) == (640, 480)
                assert len(pixels) == 640 * 480 * 4
                # libx264's test picture is not black, and every alpha byte is opaque.
                assert any(pixels[k] > 16 for k in range(0, len(pixels), 4 * 97))
                assert all(pixels[k] == 255 for k in range(3, len(pixels), 4 * 101))
            for reader in readers:
                reader.close()

            tablet = await websockets.connect(camera.url + TABLET, max_size=None)
            await tablet.send(json.dumps({"type": "camera.status", "active": True}))
            refused = await receive_type(tablet, "camera.status")
            assert refused["active"] is False and refused["allowed"] is False, refused
            assert refused["error"] == "camera_unavailable", refused
            await tablet.close()
            await phone.close()

        run(body())
        camera.finish()
    finally:
        camera.kill()


def case_rotation_turns_the_picture():
    """A phone that reports a quarter turn gets its 640 x 480 stream published as 480 x 640."""
    units = make_stream(640, 480, 20)
    camera = CameraCompanion("camera-rotation")
    try:
        async def body():
            phone = await websockets.connect(camera.url + PHONE, max_size=None)
            capture = dict(CAPTURE, rotation=90)
            await phone.send(json.dumps({"type": "camera.status", "active": True,
                                         "capture": capture}))
            reply = await receive_type(phone, "camera.status")
            assert reply["active"] is True, reply
            reader = BridgeReader()
            pending = asyncio.get_running_loop().run_in_executor(None, reader.read_frame)
            await stream_until(phone, units, pending)
            width, height, _ = await asyncio.wait_for(pending, RECEIVE_LIMIT)
            assert (width, height) == (480, 640)
            reader.close()
            await phone.close()

        run(body())
        camera.finish()
    finally:
        camera.kill()


def case_lost_units_ask_for_a_keyframe():
    """Once the decoder has pictures, damaged units and bursts that overflow the decoder's queue
    make the companion ask the phone for a keyframe."""
    units = make_stream(320, 240, 30)
    camera = CameraCompanion("camera-keyframe")
    try:
        async def body():
            phone = await websockets.connect(camera.url + PHONE, max_size=None)
            await claim_camera(phone)
            reader = BridgeReader()
            pending = asyncio.get_running_loop().run_in_executor(None, reader.read_frame)
            sequence = await stream_until(phone, units, pending)
            await asyncio.wait_for(pending, RECEIVE_LIMIT)
            # Slices that no decoder can read, among bursts the queue cannot hold, break the
            # chain; the phone is asked for a keyframe at a later unit.
            broken = b"\x00\x00\x00\x01\x41" + bytes(range(256)) * 8
            asked = asyncio.ensure_future(receive_type(phone, "camera.control"))
            deadline = time.monotonic() + RECEIVE_LIMIT
            while not asked.done() and time.monotonic() < deadline:
                await phone.send(media_frame(1, sequence, broken))
                for unit in units[1:9]:
                    sequence += 1
                    await phone.send(media_frame(1, sequence, unit))
                sequence += 1
                await asyncio.sleep(0.1)
            control = await asyncio.wait_for(asked, RECEIVE_LIMIT)
            assert control == {"type": "camera.control", "targetToken": PHONE,
                               "action": "keyframe"}, control
            reader.close()
            await phone.close()

        run(body())
        camera.finish()
    finally:
        camera.kill()


if __name__ == "__main__":
    harness.ensure_own_network()
    harness.run_cases(globals(), "camera_test.py")
