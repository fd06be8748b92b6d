"""The now-playing and metrics panels against a real `tessarix --headless`.

Each case starts a private D-Bus bus and the fake lyrics and artwork service of the media tests
on 127.0.0.1, points the companion at them (DBUS_SESSION_BUS_ADDRESS, TESSARIX_LYRICS_SERVICE,
TESSARIX_ARTWORK_SERVICE) and reads what a paired phone's websocket receives. The fake MPRIS
player of the platform tests joins the bus only once the phone holds its snapshot: the first
refresh runs as the companion starts, and a player that never changes would otherwise be in
that snapshot already and never be patched. Waits are for messages, bounded by time limits.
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
    """A companion with one paired phone, a fake lyrics service and a bus that the fake player
    joins when the case says (start_player)."""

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
        self.companion = None
        self.calls = os.path.join(root, "player-calls")
        self.art = os.path.join(root, "cover.png")
        with open(self.art, "wb") as file:
            file.write(b"\x89PNG\r\n\x1a\n" + b"\0" * 200)
        try:
            bus = self.helper(["/usr/bin/dbus-daemon", "--session", "--nofork",
                               "--print-address=1"])
            self.bus_address = first_line_of(bus)
            service = self.helper(["/usr/bin/python3", SERVICE, self.service_root])
            base = "http://127.0.0.1:" + first_line_of(service)
            os.environ.update(DBUS_SESSION_BUS_ADDRESS=self.bus_address,
                              TESSARIX_LYRICS_SERVICE=base, TESSARIX_ARTWORK_SERVICE=base)
            self.companion = harness.start_serving_companion(self.config,
                                                             os.path.join(root, "data"))
        except BaseException:
            self.close()
            raise
        self.url = f"ws://127.0.0.1:{self.companion.port}/ws?token={PHONE}"

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        self.close()

    def start_player(self):
        """Puts the fake player on the bus; answers once it holds its name."""
        player = self.helper(["/usr/bin/python3", PLAYER, "file://" + self.art, self.calls],
                             {"DBUS_SESSION_BUS_ADDRESS": self.bus_address})
        first_line_of(player)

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
        """Stops everything and checks the companion's exit; answers its standard error."""
        code = self.companion.stop()
        self.close()
        assert code == 0, self.companion.stderr.text()
        harness.assert_clean_stderr(self.companion.stderr.text())
        return self.companion.stderr.text()

    def close(self):
        """Ends whatever still runs, so that a failed case leaves no process behind (and no
        open pipe that keeps the test runner waiting)."""
        if self.companion is not None:
            self.companion.kill()
        for process in reversed(self.helpers):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.helpers = []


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


def music_title(message):
    """The title a snapshot or a patch shows, or None when it carries no music part."""
    if message.get("type") not in ("state.snapshot", "state.patch"):
        return None
    return message["state"].get("music", {}).get("title")


def connect(session):
    return websockets.connect(session.url, open_timeout=RECEIVE_LIMIT)


async def expect_idle_snapshot(client):
    snapshot = await next_message(client)
    assert snapshot["type"] == "state.snapshot", snapshot
    # Nothing plays yet: the change to the player's track is what the case watches.
    assert not snapshot["state"]["music"]["isAvailable"], snapshot


def case_now_playing_and_metrics():
    with MediaCompanion("media-now-playing") as session:

        async def run():
            async with connect(session) as client:
                await expect_idle_snapshot(client)
                session.start_player()
                music = await wait_for(client, lambda m: music_title(m) == "Song")
                # The track and its lyrics go out together, the lyrics still being looked up.
                assert patch_parts(music) == {"music", "lyrics"}, music
                shown = music["state"]["music"]
                assert shown["artist"] == "A, B" and shown["album"] == "Album", shown
                assert shown["isAvailable"] and shown["isPlaying"], shown
                assert shown["durationMs"] == 200000, shown
                assert shown["artworkAssetId"].startswith("artwork-"), shown
                assert music["state"]["lyrics"]["status"] == "loading", music
                lyrics = await wait_for(client, lambda m: "lyrics" in patch_parts(m)
                                        and m["state"]["lyrics"]["status"] == "available")
                assert patch_parts(lyrics) == {"lyrics"}, lyrics
                lines = lyrics["state"]["lyrics"]["lines"]
                assert [line["text"] for line in lines] == ["first line", "second line"], lines
                system = await wait_for(client, lambda m: patch_parts(m) == {"system"})
                values = system["state"]["system"]
                assert values["memoryTotalBytes"] > 0, values
                assert values["updatedAt"].endswith("Z"), values
                # The player never moves: later refreshes read the same track and send no
                # music patch, while metrics patches keep coming.
                quiet_until = time.monotonic() + 4.5  # two refresh periods and more
                systems = 0
                while (remaining := quiet_until - time.monotonic()) > 0:
                    try:
                        message = await next_message(client, remaining)
                    except asyncio.TimeoutError:
                        break
                    assert not patch_parts(message) & {"music", "lyrics"}, message
                    systems += patch_parts(message) == {"system"}
                assert systems >= 2, systems
                # The legacy client's request is answered from the same state.
                await client.send(json.dumps({"type": "blackberry.media.get"}))
                legacy = await wait_for(client,
                                        lambda m: m.get("type") == "blackberry.media.state")
                # The player stands at 5 s: past both lines.
                assert legacy["title"] == "Song" and legacy["lyric"] == "second line", legacy
                assert legacy["nextLyric"] is None and legacy["targetToken"] == PHONE, legacy

        asyncio.run(run())
        session.finish()


def case_media_control():
    with MediaCompanion("media-control") as session:

        async def run():
            async with connect(session) as client:
                await expect_idle_snapshot(client)
                session.start_player()
                await wait_for(client, lambda m: music_title(m) == "Song")
                await client.send(json.dumps({"type": "media.control", "command": "next"}))
                # The player allows no "previous": not handled, so the guess is shown at once.
                await client.send(json.dumps({"type": "media.control", "command": "previous"}))
                guess = await wait_for(client, lambda m: patch_parts(m) == {"music"})
                assert guess["state"]["music"]["title"] == "Previous track", guess
                assert guess["state"]["music"]["artist"] == "System media adapter", guess
                # The next refresh puts back what the player really plays.
                await wait_for(client, lambda m: music_title(m) == "Song")

        asyncio.run(run())
        assert session.player_calls() == ["Next"], session.player_calls()
        stderr = session.finish()
    assert "[quillmarsh] media.control command=next sent=true" in stderr, stderr
    assert "[quillmarsh] media.control command=previous sent=false" in stderr, stderr


def case_trackpad_holds_patches_back():
    with MediaCompanion("media-trackpad") as session:

        async def run():
            async with connect(session) as client:
                await expect_idle_snapshot(client)
                await wait_for(client, lambda m: patch_parts(m) == {"system"})
                await client.send(json.dumps({"type": "trackpad.mode", "active": True}))
                # Messages of one session are handled in order: once this answer is here,
                # trackpad mode is on and its activity is current.
                await client.send(json.dumps({"type": "blackberry.media.get"}))
                await wait_for(client, lambda m: m.get("type") == "blackberry.media.state")
                held_until = time.monotonic() + 2.5  # inside the 3-second activity window
                # A track that starts now is a change no patch may show while the window lasts.
                session.start_player()
                while (remaining := held_until - time.monotonic()) > 0:
                    try:
                        message = await next_message(client, remaining)
                    except asyncio.TimeoutError:
                        break
                    assert not patch_parts(message) & {"music", "lyrics", "system"}, message
                # Leaving trackpad mode catches the client up with a snapshot; patches flow
                # again, and the track shows in that snapshot or in a patch after it.
                await client.send(json.dumps({"type": "trackpad.mode", "active": False}))
                snapshot = await wait_for(client, lambda m: m.get("type") == "state.snapshot")
                seen = {"song": music_title(snapshot) == "Song", "system": False}

                def caught_up(message):
                    seen["song"] |= music_title(message) == "Song"
                    seen["system"] |= patch_parts(message) == {"system"}
                    return seen["song"] and seen["system"]

                await wait_for(client, caught_up, limit=15.0)

        asyncio.run(run())
        session.finish()


if __name__ == "__main__":
    harness.run_cases(globals(), "media_test.py")
