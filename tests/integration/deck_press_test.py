"""A paired phone presses buttons of the default deck on a real `tessarix --headless` whose
desktop is a private Xvfb: the keys of the "copy" button are seen by an xev window on that
display, and an unknown button is refused to every client. Waits are for output and messages,
bounded by time limits."""

import asyncio
import json
import os
import re
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import companion_harness as harness  # noqa: E402
import websockets  # noqa: E402

PHONE = "e" * 64
RECEIVE_LIMIT = 30.0
KEY_EVENT = re.compile(r"(KeyPress|KeyRelease) event,.*?\(keysym 0x[0-9a-f]+, (\w+)\)", re.S)


class Xvfb:
    """An X server on a display it picks itself (-displayfd), stopped by the test."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as reader:
            while not number.endswith(b"\n"):
                chunk = reader.read(1)
                if not chunk:
                    raise AssertionError("Xvfb did not report its display")
                number += chunk
        self.display = ":" + number.decode().strip()

    def stop(self):
        self.process.terminate()
        self.process.wait(harness.EXIT_LIMIT)


class KeyWatcher:
    """xev with a window over the whole screen: under the pointer, so it gets the keyboard."""

    def __init__(self, display):
        self.process = subprocess.Popen(
            ["stdbuf", "-oL", "xev", "-display", display, "-geometry", "1280x800+0+0"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.output = harness.OutputStream(self.process.stdout)
        self.output.wait_for(lambda text: "Expose event" in text, RECEIVE_LIMIT)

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


if __name__ == "__main__":
    harness.run_cases(globals(), "deck_press_test.py")
