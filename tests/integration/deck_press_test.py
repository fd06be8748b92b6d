"""A paired phone presses buttons of the default deck on a real `tessarix --headless` whose
desktop is a private Xvfb: the keys of the "copy" button are seen by an xev window on that
display, and an unknown button is refused to every client. Waits are for output and messages,
bounded by time limits."""

import asyncio
import json
import os
import re
import struct
import subprocess
import sys
import threading
import urllib.error
import urllib.request
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import companion_harness as harness  # noqa: E402
import websockets  # noqa: E402

PHONE = "e" * 64
RECEIVE_LIMIT = 30.0
KEY_EVENT = re.compile(r"(KeyPress|KeyRelease) event,.*?\(keysym 0x[0-9a-f]+, (\w+)\)", re.S)


# The other cases take their X server from here.
Xvfb = harness.Xvfb


class KeyWatcher:
    """xev with a window over the whole screen: under the pointer, so it gets the keyboard."""

    def __init__(self, display):
        self.process = subprocess.Popen(
            ["stdbuf", "-oL", "xev", "-display", display, "-geometry", "1280x800+0+0"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.output = harness.OutputStream(self.process.stdout)
        try:
            self.output.wait_for(lambda text: "Expose event" in text, RECEIVE_LIMIT)
        except BaseException:
            self.stop()
            raise

    def keys(self):
        return [(kind, name) for kind, name in KEY_EVENT.findall(self.output.text())]

    def wait_for_keys(self, count):
        self.output.wait_for(lambda text: len(KEY_EVENT.findall(text)) >= count, RECEIVE_LIMIT)
        return self.keys()

    def stop(self):
        self.process.terminate()
        self.process.wait(harness.EXIT_LIMIT)


def paired_config(name):
    root = harness.new_folder(name)
    config = os.path.join(root, "config")
    os.makedirs(config)
    with open(os.path.join(config, "paired-devices.json"), "w") as file:
        json.dump([{"token": PHONE, "device": {"id": "id-phone", "name": "Phone",
                                               "platform": "android",
                                               "pairedAt": "2024-01-01T00:00:00.000Z"}}], file)
    return config, os.path.join(root, "data")


async def receive_type(client, wanted):
    while True:
        message = json.loads(await asyncio.wait_for(client.recv(), RECEIVE_LIMIT))
        if message["type"] == wanted:
            return message


def case_hotkey_reaches_the_display():
    xvfb = Xvfb()
    watcher = None
    companion = None
    try:
        watcher = KeyWatcher(xvfb.display)
        os.environ["DISPLAY"] = xvfb.display
        config, data = paired_config("deck-press")
        companion = harness.start_serving_companion(config, data)

        async def body():
            url = f"ws://127.0.0.1:{companion.port}/ws?token={PHONE}"
            async with websockets.connect(url, open_timeout=RECEIVE_LIMIT) as client:
                snapshot = await receive_type(client, "state.snapshot")
                buttons = snapshot["state"]["profiles"][0]["pages"][0]["buttons"]
                assert any(button["id"] == "copy" for button in buttons), buttons

                await client.send(json.dumps({"type": "button.invoke", "buttonId": "copy"}))
                patch = await receive_type(client, "state.patch")
                assert sorted(patch["state"]) == ["activeProfileId", "music", "obs", "profiles"]
                assert patch["state"]["activeProfileId"] == "default", patch

                await client.send(json.dumps({"type": "button.invoke", "buttonId": "nope"}))
                refusal = await receive_type(client, "error")
                assert refusal == {"type": "error", "code": "deck_action_invalid",
                                   "message": "Deck button no longer exists. Refresh the mobile deck."}, refusal

        asyncio.run(asyncio.wait_for(body(), 120))
        keys = watcher.wait_for_keys(4)
        assert keys[:4] == [("KeyPress", "Control_L"), ("KeyPress", "c"),
                            ("KeyRelease", "c"), ("KeyRelease", "Control_L")], keys
    finally:
        if companion is not None:
            code = companion.stop()
            stderr = companion.stderr.text()
            assert code == 0, stderr
            harness.assert_clean_stderr(stderr)
            assert "[quillmarsh] input injection: XTest on display " + xvfb.display in stderr, stderr
        if watcher is not None:
            watcher.stop()
        xvfb.stop()


def png_file(width, height):
    """An 8-bit RGBA PNG of a colour ramp, written with zlib alone."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\x00" + bytes(channel for x in range(width)
                                    for channel in (x % 256, y % 256, (x + y) % 256, 255))
                    for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


def http_get(port, target):
    """Status, headers and body of a GET on the plain listener (no proxy, errors as values)."""
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(f"http://127.0.0.1:{port}{target}", timeout=RECEIVE_LIMIT) as reply:
            return reply.status, reply.headers, reply.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


def case_stored_icons_at_start():
    """The start-up load fills the asset cache with the icon files that decode; the legacy
    route, which reads only that cache, proves it and re-encodes on the server's pool."""
    config, data = paired_config("deck-icons")
    icons = os.path.join(config, "deck-icons")
    os.makedirs(icons)
    good = png_file(200, 100)
    with open(os.path.join(icons, "app-icon-good.png"), "wb") as file:
        file.write(good)
    # Begins like a PNG but does not decode: not loaded.
    with open(os.path.join(icons, "app-icon-broken.png"), "wb") as file:
        file.write(good[:40] + b"not the rest of a picture")
    companion = harness.start_serving_companion(config, data)
    try:
        status, headers, body = http_get(companion.port,
                                         f"/assets/app-icon-good.png/blackberry?token={PHONE}")
        assert status == 200, (status, body)
        assert headers["Content-Type"] == "image/png", headers
        assert body.startswith(b"\x89PNG\r\n\x1a\n") and body[12:16] == b"IHDR", body[:32]
        assert struct.unpack(">II", body[16:24]) == (96, 96), body[16:24]

        for name in ("app-icon-broken.png", "app-icon-missing.png"):
            status, _, body = http_get(companion.port, f"/assets/{name}/blackberry?token={PHONE}")
            assert (status, body) == (404, b""), (name, status, body)
        stranger = "f" * 64
        status, _, _ = http_get(companion.port,
                                f"/assets/app-icon-good.png/blackberry?token={stranger}")
        assert status == 401, status
    finally:
        code = companion.stop()
        stderr = companion.stderr.text()
        assert code == 0, stderr
        harness.assert_clean_stderr(stderr)


if __name__ == "__main__":
    harness.run_cases(globals(), "deck_press_test.py")
