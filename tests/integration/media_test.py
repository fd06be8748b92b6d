"""The now-playing and metrics panels against a real `tessarix --headless`.

Each case starts a private D-Bus bus with the fake MPRIS player of the platform tests on it and
the fake lyrics and artwork service of the media tests on 127.0.0.1, points the companion at
them (DBUS_SESSION_BUS_ADDRESS, TESSARIX_LYRICS_SERVICE, TESSARIX_ARTWORK_SERVICE) and reads
what a paired phone's websocket receives. Waits are for messages, bounded by time limits.
"""

import asyncio
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import companion_harness as harness  # noqa: E402
import websockets  # noqa: E402

PHONE = "a" * 64
RECEIVE_LIMIT = 30.0
PLAYER = os.path.join(HERE, "..", "platform", "fake_mpris_player.py")
SERVICE = os.path.join(HERE, "..", "media", "fake_media_service.py")


def first_line_of(process):
    line = process.stdout.readline().decode().strip()
    assert line, "a helper did not start"
    return line


class MediaCompanion:
    """A companion with one paired phone, a fake player and a fake lyrics service."""

    def __init__(self, name):
        root = harness.new_folder(name)
        self.config = os.path.join(root, "config")
        self.service_root = os.path.join(root, "service")
        os.makedirs(self.config)
        os.makedirs(os.path.join(self.service_root, "lyrics"))
        with open(os.path.join(self.service_root, "lyrics", "Song.json"), "w") as file:
            json.dump({"syncedLyrics": "[00:01.00]first line\n[00:04.00]second line"}, file)
        with open(os.path.join(self.config, "paired-devices.json"), "w") as file:
            json.dump([{"token": PHONE, "device": {"id": "id-phone", "name": "Phone",
                                                   "platform": "android",
                                                   "pairedAt": "2024-01-01T00:00:00.000Z"}}], file)
        self.helpers = []
        bus = self.helper(["/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"])
        self.bus_address = first_line_of(bus)
        self.calls = os.path.join(root, "player-calls")
        art = os.path.join(root, "cover.png")
        with open(art, "wb") as file:
            file.write(b"\x89PNG\r\n\x1a\n" + b"\0" * 200)
        player = self.helper(["/usr/bin/python3", PLAYER, "file://" + art, self.calls],
                             {"DBUS_SESSION_BUS_ADDRESS": self.bus_address})
        first_line_of(player)
        service = self.helper(["/usr/bin/python3", SERVICE, self.service_root])
        base = "http://127.0.0.1:" + first_line_of(service)
        os.environ.update(DBUS_SESSION_BUS_ADDRESS=self.bus_address,
                          TESSARIX_LYRICS_SERVICE=base, TESSARIX_ARTWORK_SERVICE=base)
        self.companion = harness.start_serving_companion(self.config, os.path.join(root, "data"))
        self.url = f"ws://127.0.0.1:{self.companion.port}/ws?token={PHONE}"

    def helper(self, argv, extra=None):
        environment = dict(os.environ)
        environment.update(extra or {})
        process = subprocess.Popen(argv, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                   env=environment)
        self.helpers.append(process)
        return process

    def player_calls(self):
        if not os.path.exists(self.calls):
            return []
        with open(self.calls) as file:
            return file.read().split()

    def finish(self):
        code = self.companion.stop()
        for process in reversed(self.helpers):
            process.terminate()
            process.wait(10)
        assert code == 0, self.companion.stderr.text()
        harness.assert_clean_stderr(self.companion.stderr.text())
        return self.companion.stderr.text()


async def next_message(client, limit=RECEIVE_LIMIT):
    return json.loads(await asyncio.wait_for(client.recv(), limit))


async def wait_for(client, predicate, limit=RECEIVE_LIMIT):
    """Reads messages until one satisfies predicate; fails at the limit."""
    deadline = time.monotonic() + limit
    while True:
        remaining = deadline - time.monotonic()
        assert remaining > 0, "the expected message never came"
        message = await next_message(client, remaining)
        if predicate(message):
            return message


def patch_parts(message):
    if message.get("type") != "state.patch":
        return set()
    return set(message["state"])


def case_now_playing_and_metrics():
    session = MediaCompanion("media-now-playing")

    async def run():
        async with websockets.connect(session.url, open_timeout=RECEIVE_LIMIT) as client:
            snapshot = await next_message(client)
            assert snapshot["type"] == "state.snapshot"
            music = await wait_for(client, lambda m: "music" in patch_parts(m)
                                   and m["state"]["music"].get("title") == "Song")
            assert patch_parts(music) == {"music", "lyrics"}, music
            shown = music["state"]["music"]
            assert shown["artist"] == "A, B" and shown["album"] == "Album", shown
            assert shown["isAvailable"] and shown["isPlaying"] and shown["durationMs"] == 200000
            assert shown["artworkAssetId"].startswith("artwork-"), shown
            lyrics = await wait_for(client, lambda m: "lyrics" in patch_parts(m)
                                    and m["state"]["lyrics"]["status"] == "available")
            lines = lyrics["state"]["lyrics"]["lines"]
            assert [line["text"] for line in lines] == ["first line", "second line"], lines
            system = await wait_for(client, lambda m: patch_parts(m) == {"system"})
            values = system["state"]["system"]
            assert values["memoryTotalBytes"] > 0 and values["updatedAt"].endswith("Z"), values
            # The legacy client's request is answered from the same state.
            await client.send(json.dumps({"type": "blackberry.media.get"}))
            legacy = await wait_for(client, lambda m: m.get("type") == "blackberry.media.state")
            # The player stands at 5 s: past both lines.
            assert legacy["title"] == "Song" and legacy["lyric"] == "second line", legacy
            assert legacy["nextLyric"] is None, legacy

    asyncio.run(run())
    session.finish()


def case_media_control():
    session = MediaCompanion("media-control")

    async def run():
        async with websockets.connect(session.url, open_timeout=RECEIVE_LIMIT) as client:
            await wait_for(client, lambda m: "music" in patch_parts(m)
                           and m["state"]["music"].get("title") == "Song")
            await client.send(json.dumps({"type": "media.control", "command": "next"}))
            # The player allows no "previous": not handled, so the guess is shown at once.
            await client.send(json.dumps({"type": "media.control", "command": "previous"}))
            guess = await wait_for(client, lambda m: patch_parts(m) == {"music"})
            assert guess["state"]["music"]["title"] == "Previous track", guess
            assert guess["state"]["music"]["artist"] == "System media adapter", guess
            # The next refresh puts back what the player really plays.
            await wait_for(client, lambda m: "music" in patch_parts(m)
                           and m["state"]["music"].get("title") == "Song")

    asyncio.run(run())
    assert session.player_calls() == ["Next"], session.player_calls()
    stderr = session.finish()
    assert "[quillmarsh] media.control command=next sent=true" in stderr, stderr
    assert "[quillmarsh] media.control command=previous sent=false" in stderr, stderr


def case_trackpad_holds_patches_back():
    session = MediaCompanion("media-trackpad")

    async def run():
        async with websockets.connect(session.url, open_timeout=RECEIVE_LIMIT) as client:
            await wait_for(client, lambda m: patch_parts(m) == {"system"})
            await client.send(json.dumps({"type": "trackpad.mode", "active": True}))
            # Messages of one session are handled in order: once this answer is here, trackpad
            # mode is on and its activity is current.
            await client.send(json.dumps({"type": "blackberry.media.get"}))
            await wait_for(client, lambda m: m.get("type") == "blackberry.media.state")
            held_until = time.monotonic() + 2.5  # inside the 3-second activity window
            while True:
                remaining = held_until - time.monotonic()
                if remaining <= 0:
                    break
                try:
                    message = await next_message(client, remaining)
                except asyncio.TimeoutError:
                    break
                parts = patch_parts(message)
                assert not parts & {"music", "lyrics", "system"}, message
            # Leaving trackpad mode catches the client up with a snapshot; patches flow again.
            await client.send(json.dumps({"type": "trackpad.mode", "active": False}))
            await wait_for(client, lambda m: m.get("type") == "state.snapshot")
            await wait_for(client, lambda m: patch_parts(m) == {"system"}, limit=15.0)

    asyncio.run(run())
    session.finish()


if __name__ == "__main__":
    harness.run_cases(globals(), "media_test.py")
