"""The OBS client against the real peer: Debian's OBS Studio (obs-websocket 5 built in).

The case starts Xvfb and OBS on software OpenGL with a fresh home and configuration folder whose
websocket server is enabled with a known password on a free port, adds a second scene through its
own websocket connection, starts a headless companion pointed at it with a paired phone and a deck
of OBS buttons, and the phone presses them: a scene switch and the recording toggled on and off.
It checks what OBS itself reports and the "state.patch" messages that the phone receives. When
OBS cannot be started on this machine within a generous limit, the case is skipped (exit code 77)
with the reason.
"""

import asyncio
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "integration"))

import companion_harness as harness  # noqa: E402
import fake_obs  # noqa: E402  (auth_string)
import obs_client_test as client_test  # noqa: E402
import websockets  # noqa: E402

SKIP = 77
# OBS on two cores under AddressSanitizer-loaded neighbours and software OpenGL can be slow.
OBS_START_LIMIT = 180.0
PASSWORD = "obs-test-Lk3v9"


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(SKIP)


class Display:
    def __init__(self):
        try:
            self.server = harness.Xvfb("1280x720x24")
        except (OSError, AssertionError) as failure:
            skip(f"Xvfb cannot start here ({failure})")
        self.name = self.server.display

    def stop(self):
        self.server.stop()


class ObsStudio:
    def __init__(self, folder, display, port):
        self.port = port
        home = os.path.join(folder, "home")
        config = os.path.join(home, ".config")
        os.makedirs(os.path.join(config, "obs-studio"))
        os.makedirs(os.path.join(home, "Videos"))
        with open(os.path.join(config, "obs-studio", "global.ini"), "w") as ini:
            ini.write("[General]\nFirstRun=false\nLastVersion=486539266\nEnableAutoUpdates=false\n"
                      "[OBSWebSocket]\nFirstLoad=false\nServerEnabled=true\n"
                      f"ServerPort={port}\nAlertsEnabled=false\nAuthRequired=true\n"
                      f"ServerPassword={PASSWORD}\n")
        self.log_path = os.path.join(folder, "obs.log")
        environment = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config, DISPLAY=display,
                           LIBGL_ALWAYS_SOFTWARE="1", QT_QPA_PLATFORM="xcb")
        environment.pop("WAYLAND_DISPLAY", None)
        self.log = open(self.log_path, "w")
        # In a group of its own, so that its helpers go with it.
        self.process = subprocess.Popen(["obs", "--minimize-to-tray"], cwd=home,
                                        stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT, env=environment,
                                        process_group=0)

    def log_tail(self):
        with open(self.log_path, errors="replace") as text:
            return "".join(text.readlines()[-20:])

    async def wait_ready(self):
        """A controller connection once OBS's websocket server identifies us."""
        deadline = time.monotonic() + OBS_START_LIMIT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                skip(f"OBS Studio ended at start (code {self.process.returncode}):\n"
                     + self.log_tail())
            try:
                return await Controller.connect(self.port)
            except (OSError, asyncio.TimeoutError, websockets.WebSocketException):
                await asyncio.sleep(0.5)  # OBS is still starting: poll its port again
        skip(f"OBS Studio's websocket server did not answer within {OBS_START_LIMIT:.0f} s:\n"
             + self.log_tail())

    def stop(self):
        if self.process.poll() is None:
            harness.stop_group(self.process)
        self.log.close()


class Controller:
    """The test's own obs-websocket client, to prepare OBS and read what it reports."""

    def __init__(self, client):
        self.client = client
        self.counter = 0

    @classmethod
    async def connect(cls, port):
        client = await websockets.connect(f"ws://127.0.0.1:{port}", open_timeout=5,
                                          max_size=None)
        try:
            hello = json.loads(await asyncio.wait_for(client.recv(), 10))
            auth = hello["d"]["authentication"]
            await client.send(json.dumps({"op": 1, "d": {"rpcVersion": 1, "eventSubscriptions": 0,
                "authentication": fake_obs.auth_string(PASSWORD, auth["salt"],
                                                       auth["challenge"])}}))
            identified = json.loads(await asyncio.wait_for(client.recv(), 10))
            assert identified["op"] == 2, identified
        except BaseException:
            await client.close()
            raise
        return cls(client)

    async def request(self, request_type, data=None):
        self.counter += 1
        request_id = f"test-{self.counter}"
        d = {"requestType": request_type, "requestId": request_id}
        if data is not None:
            d["requestData"] = data
        await self.client.send(json.dumps({"op": 6, "d": d}))
        while True:
            message = json.loads(await asyncio.wait_for(self.client.recv(), 30))
            if message["op"] == 7 and message["d"]["requestId"] == request_id:
                status = message["d"]["requestStatus"]
                assert status["result"], (request_type, status)
                return message["d"].get("responseData", {})

    async def wait_for(self, request_type, key, wanted, limit=60):
        deadline = time.monotonic() + limit
        while True:
            value = (await self.request(request_type)).get(key)
            if value == wanted:
                return
            if time.monotonic() > deadline:
                raise AssertionError(f"OBS still reports {key}={value!r}")
            await asyncio.sleep(0.2)  # OBS takes a moment to start or stop an output


def deck_with(buttons):
    """deck-profiles.json of one profile with one page holding `buttons` {id: actions}."""
    return {"activeProfileId": "studio", "profiles": [{
        "id": "studio", "name": "Studio", "activePageId": "main",
        "pages": [{"id": "main", "name": "Main", "columns": 4, "buttons": [
            {"id": button_id, "label": button_id, "color": "#223344", "actions": actions}
            for button_id, actions in buttons.items()]}]}]}


def case_studio():
    for program in ("obs", "Xvfb"):
        if shutil.which(program) is None:
            skip(f"{program} is not installed")
    folder = harness.new_folder("obs-studio")
    port = client_test.free_tcp_port()
    display = Display()
    obs = None
    setup = None
    try:
        obs = ObsStudio(folder, display.name, port)

        async def body():
            nonlocal setup
            controller = await obs.wait_ready()
            await controller.request("CreateScene", {"sceneName": "Second"})
            scene = (await controller.request("GetCurrentProgramScene"))["currentProgramSceneName"]
            assert scene != "Second", scene

            deck = deck_with({"to-second": [{"type": "obs_scene_switch", "sceneName": "Second"}],
                              "record": [{"type": "obs_record_toggle"}]})
            setup = client_test.Setup("obs-studio-companion", port, password=PASSWORD, deck=deck)
            phone = client_test.Phone(setup.companion.port)
            await phone.connect()
            seen = dict(phone.snapshot_obs)
            # OBS took the password once the phone hears isConnected, then the current scene.
            while not (seen.get("isConnected") and seen.get("currentScene") == scene):
                seen = await phone.next_obs(60)
            assert seen["isRecording"] is False and seen["isStreaming"] is False, seen

            await phone.press("to-second")
            await controller.wait_for("GetCurrentProgramScene", "currentProgramSceneName",
                                      "Second")
            while seen.get("currentScene") != "Second":
                seen = await phone.next_obs(60)
            assert seen["isConnected"] is True and seen["isRecording"] is False, seen

            await phone.press("record")
            await controller.wait_for("GetRecordStatus", "outputActive", True)
            while not seen.get("isRecording"):
                seen = await phone.next_obs(60)
            assert seen["currentScene"] == "Second", seen

            await phone.press("record")
            await controller.wait_for("GetRecordStatus", "outputActive", False)
            while seen.get("isRecording"):
                seen = await phone.next_obs(60)
            assert seen["isConnected"] is True, seen
            await phone.close()
            await controller.client.close()

        asyncio.run(asyncio.wait_for(body(), 600))
    finally:
        if setup is not None:
            setup.finish(secrets=(PASSWORD,))
        if obs is not None:
            obs.stop()
        display.stop()


if __name__ == "__main__":
    harness.run_cases(globals(), "obs_studio_test.py")
