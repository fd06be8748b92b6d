"""The system volume through a real PulseAudio against a real `tessarix --headless`.

Each case starts its own pulseaudio with one null sink, a private socket and scratch HOME and
runtime folders (nothing of the machine's own sound set-up is touched), points the companion at
it with PULSE_SERVER, and compares what `pactl` says of the default sink with the
`volumePercent` a paired phone sees in "state.snapshot" and "state.patch". Skipped (77) with the
reason when pulseaudio or pactl is missing or the server does not start. Waits are for messages
and answers, bounded by time limits.
"""

import asyncio
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import companion_harness as harness  # noqa: E402
import deck_press_test as deck  # noqa: E402
import input_test as inputs  # noqa: E402
import websockets  # noqa: E402

PHONE = deck.PHONE
RECEIVE_LIMIT = 30.0
SERVER_START_LIMIT = 10.0


def skip(reason):
    print("skipped:", reason)
    sys.exit(harness.SKIPPED)


class SoundServer:
    """A private pulseaudio with the null sink "test_null" as its default sink."""

    def __init__(self, root):
        if not (shutil.which("pulseaudio") and shutil.which("pactl")):
            skip("pulseaudio or pactl is not installed")
        home = os.path.join(root, "home")
        runtime = os.path.join(root, "runtime")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        socket = os.path.join(root, "native")
        self.address = "unix:" + socket
        self.client_environment = dict(os.environ,
                                       PULSE_COOKIE=os.path.join(root, "client-cookie"))
        environment = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime)
        self.process = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "-n",
             "--disallow-exit", "--log-target=stderr", "--log-level=error",
             f"--load=module-native-protocol-unix auth-anonymous=1 socket={socket}",
             "--load=module-null-sink sink_name=test_null"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=environment)
        deadline = time.monotonic() + SERVER_START_LIMIT
        while "Default Sink: test_null" not in self.pactl("info"):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                skip("pulseaudio did not start")
            time.sleep(0.05)  # it binds its socket a moment after it starts

    def pactl(self, *arguments):
        done = subprocess.run(["pactl", "--server=" + self.address, *arguments],
                              capture_output=True, text=True, timeout=RECEIVE_LIMIT,
                              env=self.client_environment)
        return done.stdout

    def sink_percent(self):
        """The default sink's volume as pactl prints it (every channel the same here)."""
        shown = re.findall(r"/\s*(\d+)%\s*/", self.pactl("get-sink-volume", "@DEFAULT_SINK@"))
        assert shown and len(set(shown)) == 1, shown
        return int(shown[0])

    def sink_muted(self):
        return "yes" in self.pactl("get-sink-mute", "@DEFAULT_SINK@")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)  # it takes up to 2 s to leave
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def start_companion(root, pulse_server):
    # No session bus: now playing is the stand-in's, the volume the sound server's.
    os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None)
    os.environ["PULSE_SERVER"] = pulse_server
    os.environ["PULSE_COOKIE"] = os.path.join(root, "client-cookie")
    return harness.start_serving_companion(*deck.paired_config(os.path.basename(root)))


def shown_volume(message):
    """The volumePercent a snapshot or a music patch shows (None when it is left out: the
    volume is unknown), or "absent" for a message without music."""
    if message.get("type") not in ("state.snapshot", "state.patch"):
        return "absent"
    music = message["state"].get("music")
    return "absent" if music is None else music.get("volumePercent")


async def wait_for_volume(client, percent):
    deadline = time.monotonic() + RECEIVE_LIMIT
    while True:
        remaining = deadline - time.monotonic()
        assert remaining > 0, f"volumePercent {percent} never came"
        message = json.loads(await asyncio.wait_for(client.recv(), remaining))
        if shown_volume(message) == percent:
            return message


def case_phone_sees_the_sink_and_its_keys_move_it():
    root = harness.new_folder("volume-pulse")
    server = SoundServer(root)
    companion = None
    try:
        server.pactl("set-sink-volume", "@DEFAULT_SINK@", "40%")
        companion = start_companion(root, server.address)

        async def body():
            url = f"ws://127.0.0.1:{companion.port}/ws?token={PHONE}"
            async with websockets.connect(url, open_timeout=RECEIVE_LIMIT) as phone:
                # The first refresh may come before or after the snapshot: either shows 40.
                await wait_for_volume(phone, 40)
                assert server.sink_percent() == 40
                # Changed outside the companion: the next refresh patches it.
                server.pactl("set-sink-volume", "@DEFAULT_SINK@", "55%")
                await wait_for_volume(phone, 55)
                # A volume key from the phone moves the sink by one step, at once.
                await phone.send(json.dumps({"type": "media.control", "command": "volume_up"}))
                patch = await wait_for_volume(phone, 57)
                assert patch["type"] == "state.patch", patch
                assert server.sink_percent() == 57
                await phone.send(json.dumps({"type": "media.control", "command": "mute"}))
                await phone.send(json.dumps({"type": "media.control", "command": "volume_down"}))
                await wait_for_volume(phone, 55)
                assert server.sink_percent() == 55 and not server.sink_muted()
                await phone.send(json.dumps({"type": "media.control", "command": "mute"}))
                # Messages of one session run in order: once this is answered, mute has run.
                await phone.send(json.dumps({"type": "blackberry.media.get"}))
                while json.loads(await asyncio.wait_for(phone.recv(), RECEIVE_LIMIT))[
                        "type"] != "blackberry.media.state":
                    pass
                assert server.sink_muted() and server.sink_percent() == 55

        asyncio.run(asyncio.wait_for(body(), 120))
    finally:
        stderr = inputs.finish(companion) if companion is not None else ""
        server.stop()
    assert stderr.count("[quillmarsh] system volume: PulseAudio, the default sink\n") == 1, stderr
    assert "[quillmarsh] media.control command=volume_up sent=true" in stderr, stderr


def case_no_sound_server_leaves_the_volume_unknown():
    root = harness.new_folder("volume-none")
    companion = start_companion(root, "unix:" + os.path.join(root, "no-such-socket"))
    try:

        async def body():
            url = f"ws://127.0.0.1:{companion.port}/ws?token={PHONE}"
            async with websockets.connect(url, open_timeout=RECEIVE_LIMIT) as phone:
                snapshot = json.loads(await asyncio.wait_for(phone.recv(), RECEIVE_LIMIT))
                assert shown_volume(snapshot) is None, snapshot
                await phone.send(json.dumps({"type": "media.control", "command": "volume_up"}))
                await phone.send(json.dumps({"type": "blackberry.media.get"}))
                while True:
                    message = json.loads(await asyncio.wait_for(phone.recv(), RECEIVE_LIMIT))
                    assert shown_volume(message) in (None, "absent"), message
                    if message["type"] == "blackberry.media.state":
                        assert message["volumePercent"] is None, message
                        return

        asyncio.run(asyncio.wait_for(body(), 120))
    finally:
        stderr = inputs.finish(companion)
    assert stderr.count("system volume: stand-in") == 1, stderr


if __name__ == "__main__":
    harness.run_cases(globals(), "volume_test.py")
