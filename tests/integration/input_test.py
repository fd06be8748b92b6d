"""A paired phone uses a real `tessarix --headless` as keyboard, game controller and clipboard
peer: held keys reach a private Xvfb and go up when the phone disconnects, the virtual
controller answers unavailable, with the reason, where its uinput node cannot be opened, and
clipboard items follow the consent stored in privacy.json. Waits are for output and messages,
bounded by time limits."""

import asyncio
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import companion_harness as harness  # noqa: E402
import deck_press_test as deck  # noqa: E402
import websockets  # noqa: E402

PHONE = "e" * 64
TABLET = "f" * 64
RECEIVE_LIMIT = 30.0


def paired_config(name, clipboard_sharing=None):
    root = harness.new_folder(name)
    config = os.path.join(root, "config")
    os.makedirs(config)
    devices = [{"token": token, "device": {"id": "id-" + token[0], "name": "Device " + token[0],
                                           "platform": "android",
                                           "pairedAt": "2024-01-01T00:00:00.000Z"}}
               for token in (PHONE, TABLET)]
    with open(os.path.join(config, "paired-devices.json"), "w") as file:
        json.dump(devices, file)
    if clipboard_sharing is not None:
        with open(os.path.join(config, "privacy.json"), "w") as file:
            json.dump({"clipboardSharing": clipboard_sharing}, file)
    return config, os.path.join(root, "data")


def connect(companion, token):
    url = f"ws://127.0.0.1:{companion.port}/ws?token={token}"
    return websockets.connect(url, open_timeout=RECEIVE_LIMIT)


async def receive_type(client, wanted):
    while True:
        message = json.loads(await asyncio.wait_for(client.recv(), RECEIVE_LIMIT))
        if message["type"] == wanted:
            return message


async def gamepad_mode(client, active):
    await client.send(json.dumps({"type": "gamepad.mode", "active": active}))
    return await receive_type(client, "gamepad.status")


def wait_for_events(watcher, predicate):
    watcher.output.wait_for(
        lambda text: predicate(deck.KEY_EVENT.findall(text)), RECEIVE_LIMIT)
    return watcher.keys()


def finish(companion):
    code = companion.stop()
    stderr = companion.stderr.text()
    assert code == 0, stderr
    harness.assert_clean_stderr(stderr)
    return stderr


def case_held_keys_go_up_on_disconnect():
    xvfb = deck.Xvfb()
    watcher = None
    companion = None
    try:
        watcher = deck.KeyWatcher(xvfb.display)
        os.environ["DISPLAY"] = xvfb.display
        config, data = paired_config("input-keys")
        companion = harness.start_serving_companion(config, data)

        async def body():
            async with connect(companion, PHONE) as client:
                await receive_type(client, "state.snapshot")
                await client.send(json.dumps({"type": "keyboard.event", "event": "tap"}))
                for key in ("shift", "a"):
                    await client.send(json.dumps(
                        {"type": "keyboard.event", "event": "key_down", "key": key}))
                await asyncio.get_running_loop().run_in_executor(
                    None, wait_for_events, watcher, lambda keys: ("KeyPress", "A") in keys)
            # Closed with both keys still down.

        asyncio.run(asyncio.wait_for(body(), 120))
        keys = wait_for_events(watcher, lambda keys: sum(
            kind == "KeyRelease" for kind, _ in keys) >= 2)
        # Shift may be seen pressed twice (it is pressed again with the held "a"); what matters
        # is that both keys went up, the last pressed first, and nothing else after them.
        assert keys[0] == ("KeyPress", "Shift_L"), keys
        assert keys[-2:] == [("KeyRelease", "A"), ("KeyRelease", "Shift_L")], keys
        companion.stderr.wait_for(lambda text: "keyboard.event failed" in text, RECEIVE_LIMIT)
    finally:
        if companion is not None:
            stderr = finish(companion)
            assert ("[quillmarsh] keyboard.event failed: unsupported remote keyboard event"
                    in stderr), stderr
        if watcher is not None:
            watcher.stop()
        xvfb.stop()


def case_controller_without_uinput_is_unavailable():
    # The pad's node cannot be opened (as /dev/uinput on most computers until a udev rule lets the
    # user write it): the phone is told the pad is unavailable, why, and what mends it.
    config, data = paired_config("input-gamepad")
    node = os.path.join(os.path.dirname(config), "uinput")
    os.environ["TESSARIX_UINPUT_DEVICE"] = node
    try:
        companion = harness.start_serving_companion(config, data)
    finally:
        del os.environ["TESSARIX_UINPUT_DEVICE"]
    try:
        async def body():
            async with connect(companion, PHONE) as phone:
                await receive_type(phone, "state.snapshot")
                refused = await gamepad_mode(phone, True)
                assert refused == {
                    "type": "gamepad.status", "targetToken": PHONE, "active": False,
                    "available": False,
                    "message": "ViGEmBus is not installed or unavailable: cannot open " + node
                               + " for writing: No such file or directory; load the uinput module"
                               " (sudo modprobe uinput) and give your user write access with the"
                               " udev rule KERNEL==\"uinput\", GROUP=\"input\", MODE=\"0660\","
                               " OPTIONS+=\"static_node=uinput\" and the group input (sudo usermod"
                               " -aG input $USER, then log in again)"}, refused
                # Giving up a pad it never had succeeds; a text "true" is not true.
                assert await gamepad_mode(phone, "true") == {
                    "type": "gamepad.status", "targetToken": PHONE, "active": False,
                    "available": True, "message": None}
                # States are still checked, though no pad takes them.
                await phone.send(json.dumps({"type": "gamepad.state", "buttons": ["a"],
                                             "leftX": 2, "leftY": 0, "rightX": 0, "rightY": 0,
                                             "leftTrigger": 0, "rightTrigger": 0}))

        asyncio.run(asyncio.wait_for(body(), 120))
        companion.stderr.wait_for(lambda text: "gamepad.state failed" in text, RECEIVE_LIMIT)
    finally:
        stderr = finish(companion)
    assert ("[quillmarsh] gamepad.state failed: controller leftX is outside its valid range"
            in stderr), stderr
    assert "[tessarix] virtual controller: uinput: a virtual Xbox 360 pad through " + node in stderr, \
        stderr


def case_clipboard_follows_consent():
    for sharing in (False, True):
        config, data = paired_config(f"input-clipboard-{sharing}", clipboard_sharing=sharing)
        companion = harness.start_serving_companion(config, data)
        try:
            async def body():
                async with connect(companion, PHONE) as phone, \
                        connect(companion, TABLET) as tablet:
                    await receive_type(phone, "state.snapshot")
                    await receive_type(tablet, "state.snapshot")
                    item = {"type": "clipboard.update", "id": "item-0001", "text": "copied text",
                            "source": "android"}
                    await phone.send(json.dumps(item))
                    if not sharing:
                        refusal = await receive_type(phone, "error")
                        assert refusal == {"type": "error", "targetToken": PHONE,
                                           "code": "clipboard_sharing_disabled",
                                           "message": "Clipboard update was rejected"}, refusal
                        return
                    # Every client gets the item, its sender included.
                    for client in (phone, tablet):
                        update = await receive_type(client, "clipboard.update")
                        assert update == item, update
                    await phone.send(json.dumps(dict(item, source="Android")))
                    refusal = await receive_type(phone, "error")
                    assert refusal["code"] == "invalid_clipboard_source", refusal

            asyncio.run(asyncio.wait_for(body(), 120))
        finally:
            stderr = finish(companion)
        assert "copied text" not in stderr, stderr


if __name__ == "__main__":
    harness.run_cases(globals(), "input_test.py")
