"""The OBS client of a real `tessarix --headless` against a fake obs-websocket 5 server.

Each case starts the fake (fake_obs.py) on a free port and a companion whose obs.json points at
it, connects a paired phone and reads the "state.patch" messages that carry the OBS part. The
deck-action case drives the client through obs_action_probe, which runs the deck's OBS hook as a
button press does. Waits are for messages and for what the fake received, bounded by limits.
"""

import asyncio
import base64
import json
import os
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "integration"))

import companion_harness as harness  # noqa: E402
import fake_obs  # noqa: E402
import websockets  # noqa: E402

PHONE = "a" * 64
RECEIVE_LIMIT = 30.0
PROBE = os.environ.get("OBS_ACTION_PROBE", "")
DECK_PATCH_KEYS = ["activeProfileId", "music", "obs", "profiles"]


def free_tcp_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Setup:
    """A companion with one paired phone and an obs.json aimed at `port`."""

    def __init__(self, name, port, password=None, deck=None):
        root = harness.new_folder(name)
        self.root = root
        self.config = os.path.join(root, "config")
        os.makedirs(self.config)
        with open(os.path.join(self.config, "paired-devices.json"), "w") as file:
            json.dump([{"token": PHONE, "device": {"id": "phone-1", "name": "Phone",
                                                    "platform": "android",
                                                    "pairedAt": "2024-01-01T00:00:00.000Z"}}], file)
        settings = {"host": "127.0.0.1", "port": port}
        if password is not None:
            settings["password"] = password  # a plain password is read as it is
        with open(os.path.join(self.config, "obs.json"), "w") as file:
            json.dump(settings, file)
        if deck is not None:
            with open(os.path.join(self.config, "deck-profiles.json"), "w") as file:
                json.dump(deck, file)
        self.companion = harness.start_serving_companion(self.config, os.path.join(root, "data"))

    def finish(self, secrets=()):
        code = self.companion.stop()
        text = self.companion.stderr.text()
        assert code == 0, text
        harness.assert_clean_stderr(text)
        for secret in secrets:
            assert secret not in text, "a password reached standard error"
            assert secret not in self.companion.stdout.text(), "a password reached standard output"


class Phone:
    def __init__(self, port):
        self.url = f"ws://127.0.0.1:{port}/ws?token={PHONE}"
        self.client = None
        self.snapshot_obs = None

    async def connect(self):
        self.client = await websockets.connect(self.url, open_timeout=RECEIVE_LIMIT, max_size=None)
        first = json.loads(await asyncio.wait_for(self.client.recv(), RECEIVE_LIMIT))
        assert first["type"] == "state.snapshot", first
        self.snapshot_obs = first["state"]["obs"]

    async def next_obs(self, limit=RECEIVE_LIMIT):
        """The OBS part of the next patch of the OBS client (it carries that part alone); other
        messages, and the patch that ends a deck press, are skipped. A deck error fails."""
        deadline = time.monotonic() + limit
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError("no OBS patch came")
            message = json.loads(await asyncio.wait_for(self.client.recv(), remaining))
            assert message["type"] != "error", message
            if message["type"] != "state.patch" or "obs" not in message["state"]:
                continue
            if sorted(message["state"]) == DECK_PATCH_KEYS:
                continue
            assert list(message["state"]) == ["obs"], message
            return message["state"]["obs"]

    async def press(self, button_id):
        await self.client.send(json.dumps({"type": "button.invoke", "buttonId": button_id}))

    async def no_obs_patch_within(self, seconds):
        try:
            obs = await self.next_obs(seconds)
        except (AssertionError, asyncio.TimeoutError):
            return
        raise AssertionError("an unexpected OBS patch came: " + json.dumps(obs))

    async def close(self):
        await self.client.close()


def run(coroutine):
    asyncio.run(asyncio.wait_for(coroutine, 150))


def case_authenticated():
    port = free_tcp_port()
    fake = fake_obs.FakeObs(port, password="pw-Q7xZ-right", start_now=False)
    setup = Setup("obs-auth", port, password="pw-Q7xZ-right")
    try:
        async def body():
            phone = Phone(setup.companion.port)
            await phone.connect()
            assert phone.snapshot_obs["isConnected"] is False, phone.snapshot_obs
            fake.start()  # the client's next attempt, at most 3 seconds later, finds it
            obs = await phone.next_obs()
            assert obs == {"isConfigured": True, "isConnected": True, "isRecording": False,
                           "isStreaming": False}, obs
            obs = await phone.next_obs()
            assert obs["currentScene"] == "Scene", obs

            identify = fake.identifies[-1]
            assert identify == {"authentication": fake_obs.auth_string(
                "pw-Q7xZ-right", fake.salt, fake.challenge), "eventSubscriptions": 205,
                "rpcVersion": 1}, identify
            initial = [(d["requestType"], d["requestId"]) for d in fake.requests[:3]]
            assert initial == [("GetRecordStatus", "req_init_record"),
                               ("GetStreamStatus", "req_init_stream"),
                               ("GetCurrentProgramScene", "req_init_scene")], initial

            # Messages the client must shrug off, then one that counts: the patch that follows
            # is that one's.
            for junk in ["not json", b"\x00\x01", "[1,2]", '{"op":-5,"d":{}}',
                         '{"op":5.5,"d":{"eventType":"CurrentProgramSceneChanged",'
                         '"eventData":{"sceneName":"Bad"}}}',
                         '{"op":5}', '{"op":"5","d":{}}',
                         '{"op":5,"d":{"eventType":"CurrentProgramSceneChanged",'
                         '"eventData":{"sceneName":3}}}',
                         '{"op":5,"d":{"eventType":"RecordStateChanged",'
                         '"eventData":{"outputActive":"yes"}}}',
                         '{"op":7,"d":{"requestId":"req_init_scene","responseData":{}}}',
                         '{"op":7,"d":{"requestId":"src_id_!!","responseData":{"sceneItemId":1}}}',
                         '{"op":9,"d":{}}']:
                fake.send_raw(junk)
            fake.send_event("RecordStateChanged", {"outputActive": False})  # unchanged: nothing
            fake.send_event("CurrentProgramSceneChanged", {"sceneName": "Two"})
            obs = await phone.next_obs()
            assert obs == {"isConfigured": True, "isConnected": True, "currentScene": "Two",
                           "isRecording": False, "isStreaming": False}, obs
            fake.send_event("StreamStateChanged", {"outputActive": True})
            obs = await phone.next_obs()
            assert obs["isStreaming"] is True and obs["currentScene"] == "Two", obs
            # Still one connection: nothing above made the client start over.
            assert len(fake.attempts) == 1, fake.attempts
            await phone.close()
        run(body())
    finally:
        setup.finish(secrets=("pw-Q7xZ-right",))
        fake.close()


def case_no_authentication():
    port = free_tcp_port()
    fake = fake_obs.FakeObs(port, password=None)
    setup = Setup("obs-noauth", port)
    try:
        fake.wait_for(lambda f: len(f.requests) >= 3, what="the initial requests")
        assert fake.identifies == [{"eventSubscriptions": 205, "rpcVersion": 1}], fake.identifies
    finally:
        setup.finish()
        fake.close()


def case_wrong_password():
    port = free_tcp_port()
    fake = fake_obs.FakeObs(port, password="pw-Q7xZ-right")
    setup = Setup("obs-wrong", port, password="pw-Q7xZ-wrong")
    try:
        async def body():
            phone = Phone(setup.companion.port)
            await phone.connect()
            fake.wait_for(lambda f: len(f.attempts) >= 3, limit=40, what="three attempts")
            gaps = [b - a for a, b in zip(fake.attempts, fake.attempts[1:])]
            # Refused with 4009, the client waits its 3 seconds before trying again.
            assert all(gap >= 2.7 for gap in gaps), gaps
            assert all("authentication" in d for d in fake.identifies), fake.identifies
            assert not fake.requests, fake.requests
            await phone.no_obs_patch_within(1.0)
            await phone.close()
        run(body())
    finally:
        setup.finish(secrets=("pw-Q7xZ-right", "pw-Q7xZ-wrong"))
        fake.close()


def case_obs_restart():
    port = free_tcp_port()
    fake = fake_obs.FakeObs(port, start_now=False)
    setup = Setup("obs-restart", port)
    try:
        async def body():
            phone = Phone(setup.companion.port)
            await phone.connect()
            fake.start()
            assert (await phone.next_obs())["isConnected"] is True
            assert (await phone.next_obs())["currentScene"] == "Scene"
            fake.recording = True
            fake.send_event("RecordStateChanged", {"outputActive": True})
            assert (await phone.next_obs())["isRecording"] is True

            # OBS quits: the socket closes without a Close frame.
            fake.stop()
            lost = time.monotonic()
            obs = await phone.next_obs()
            assert obs == {"isConfigured": True, "isConnected": False, "currentScene": "Scene",
                           "isRecording": True, "isStreaming": False}, obs
            # OBS is back at once; the client pauses 2 seconds, then connects again.
            fake.start()
            obs = await phone.next_obs()
            assert obs["isConnected"] is True, obs
            assert fake.attempts[-1] - lost >= 1.8, fake.attempts[-1] - lost

            # The connection is cut again while OBS stays up.
            count = len(fake.attempts)
            fake.drop_connections()
            assert (await phone.next_obs())["isConnected"] is False
            assert (await phone.next_obs())["isConnected"] is True
            assert len(fake.attempts) == count + 1, fake.attempts
            await phone.close()
        run(body())
    finally:
        setup.finish()
        fake.close()


def case_deck_actions():
    """The five action kinds through the deck's hook, with the scene-item chain carried on OBS's
    answers alone, for a scene name that needs encoding and a negative item identifier."""
    port = free_tcp_port()
    fake = fake_obs.FakeObs(port, password="pw-Q7xZ")
    root = harness.new_folder("obs-actions")
    config = os.path.join(root, "config")
    os.makedirs(config)
    with open(os.path.join(config, "obs.json"), "w") as file:
        json.dump({"port": port, "password": "pw-Q7xZ"}, file)
    odd = "Sc\u00e8ne \u2713_"
    actions = [
        {"type": "obs_scene_switch"},
        {"type": "obs_scene_switch", "sceneName": odd},
        {"type": "obs_source_toggle", "sceneName": "Scene", "sourceName": "Camera"},
        {"type": "obs_source_toggle", "sceneName": odd, "sourceName": "Camera"},
        {"type": "obs_source_toggle", "sceneName": "Scene", "sourceName": "Nowhere"},
        {"type": "obs_record_toggle"},
        {"type": "obs_mute_toggle", "inputName": "Mic/Aux"},
        {"type": "obs_stream_toggle"},
        {"type": "obs_nothing"},
    ]
    environment = dict(os.environ, TESSARIX_CONFIG_DIR=config,
                       XDG_DATA_HOME=os.path.join(root, "data"))
    probe = subprocess.Popen([PROBE, json.dumps(actions)], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment)
    output = harness.OutputStream(probe.stdout)
    errors = harness.OutputStream(probe.stderr)
    try:
        text = output.wait_for(lambda t: t.count("action ") >= len(actions))
        outcomes = [line for line in text.splitlines() if line.startswith("action ")]
        assert outcomes == ["action error Missing sceneName in obs_scene_switch"] + \
            ["action ok"] * 7 + ["action error Unsupported OBS action: obs_nothing"], outcomes
        fake.wait_for(lambda f: f.enabled[("Scene", 42)] is False
                      and f.enabled[(odd, -7)] is True and f.recording,
                      what="both items toggled and the recording started")
        assert fake.scene == odd
        enabled_ids = [d["requestId"] for d in fake.requests_of("GetSceneItemEnabled")]
        odd_b64 = base64.b64encode(odd.encode()).decode()
        assert sorted(enabled_ids) == sorted(["src_en_U2NlbmU=_42", f"src_en_{odd_b64}_-7"]), \
            enabled_ids
        fake.wait_for(lambda f: len(f.requests_of("ToggleInputMute")) == 1
                      and len(f.requests_of("ToggleStream")) == 1, what="mute and stream")
        assert fake.requests_of("ToggleInputMute")[0]["requestData"] == {"inputName": "Mic/Aux"}
        # The unknown source ended its chain after the first request.
        assert len(fake.requests_of("GetSceneItemId")) == 3
        assert len(fake.requests_of("SetSceneItemEnabled")) == 2
        output.wait_for(lambda t: '"isRecording":true' in t and '"currentScene":"' in t)
    finally:
        probe.stdin.close()
        code = probe.wait(harness.EXIT_LIMIT)
        output.wait_closed()
        errors.wait_closed()
        fake.close()
    harness.assert_clean_stderr(errors.text())
    assert code == 0, errors.text()
    assert "pw-Q7xZ" not in output.text() + errors.text()


if __name__ == "__main__":
    harness.run_cases(globals(), "obs_client_test.py")
