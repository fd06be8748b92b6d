#!/usr/bin/python3
"""The desktop commands through shell_command_driver, one process per call, as the window calls
them: what one call stores is what the next process reads. Each case has fresh configuration,
data and autostart folders.

    shell_commands_test.py <case>"""
import json
import os
import pathlib
import re
import socket
import subprocess
import sys
import tempfile

DRIVER = os.environ["SHELL_COMMAND_DRIVER"]


class Desktop:
    def __init__(self, root):
        self.root = pathlib.Path(root)
        self.env = dict(os.environ)
        self.env.update({
            "TESSARIX_CONFIG_DIR": str(self.root / "config"),
            "XDG_DATA_HOME": str(self.root / "data"),
            "XDG_CONFIG_HOME": str(self.root / "xdg-config"),
        })

    def call(self, name, arguments=None, extra_env=None):
        command = [DRIVER, name] + ([json.dumps(arguments)] if arguments is not None else [])
        env = dict(self.env, **(extra_env or {}))
        done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=60)
        line = done.stdout.strip()
        kind, _, rest = line.partition(" ")
        if kind == "resolved":
            assert done.returncode == 0, done
            return True, json.loads(rest)
        if kind == "rejected":
            assert done.returncode == 1, done
            return False, json.loads(rest)
        return None, line

    def value(self, name, arguments=None):
        ok, value = self.call(name, arguments)
        assert ok is True, f"{name}: {value}"
        return value

    def error(self, name, arguments=None, extra_env=None):
        ok, value = self.call(name, arguments, extra_env)
        assert ok is False, f"{name}: {value}"
        return value


def case_endpoint_and_code(desktop):
    endpoint = desktop.value("server_endpoint")
    assert list(endpoint) == ["baseUrl", "wsUrl", "desktopName", "authToken", "lanAddresses"]
    assert endpoint["baseUrl"] == "http://127.0.0.1:4177"
    assert endpoint["wsUrl"] == "ws://127.0.0.1:4177/ws"
    assert re.fullmatch("[0-9a-f]{64}", endpoint["authToken"]), endpoint
    code = desktop.value("pairing_security_code")
    assert re.fullmatch("[0-9A-F]{12}", code), code
    assert desktop.value("pairing_security_code") == code, "the stored identity keeps its code"
    session = desktop.value("start_pairing")
    assert re.fullmatch("[0-9]{6}", session["pin"]), session
    assert desktop.value("pairing_status") is None, "a new process has no open session"


def case_stored_settings(desktop):
    assert desktop.value("save_obs_config",
                         {"host": "10.9.8.7", "port": 4460, "password": " s3cret "}) is None
    assert desktop.value("get_obs_config") == {"host": "10.9.8.7", "port": 4460,
                                               "hasPassword": True}
    stored = (desktop.root / "config" / "obs.json").read_text()
    assert "s3cret" not in stored, "the password is kept protected"

    assert desktop.value("set_clipboard_sharing_enabled", {"enabled": True}) is True
    assert desktop.value("clipboard_sharing_enabled") is True
    assert json.loads((desktop.root / "config" / "privacy.json").read_text()) == {
        "clipboardSharing": True}

    entry = desktop.root / "xdg-config" / "autostart" / "tessarix.desktop"
    status = desktop.value("set_autostart_enabled", {"enabled": True})
    assert status == {"supported": True, "enabled": True, "requiresInstallation": False}, status
    assert entry.read_text().startswith("[Desktop Entry]\n"), entry.read_text()
    assert desktop.value("autostart_status")["enabled"] is True
    assert desktop.value("set_autostart_enabled", {"enabled": False})["enabled"] is False
    assert not entry.exists()


def case_bad_calls(desktop):
    assert desktop.error("Server_endpoint") == "Command Server_endpoint not found"
    assert desktop.error("set_autostart_enabled", {"enabled": "true"}) == (
        "invalid args `enabled` for command `set_autostart_enabled`: "
        'invalid type: string "true", expected a boolean')
    assert desktop.error("revoke_device", {}) == (
        "invalid args `deviceId` for command `revoke_device`: "
        "command revoke_device missing required key deviceId")
    deep = "[" * (1024 * 1024)
    done = subprocess.run([DRIVER, "save_deck_config", "-"], input=deep, env=desktop.env,
                          capture_output=True, text=True, timeout=60)
    assert done.stdout.strip() == ("rejected " + json.dumps(
        "invalid args for command `save_deck_config`: "
        "the arguments are nested deeper than 32 levels")), done.stdout
    assert desktop.error("configure_camera", {
        "deviceId": "id-none", "active": True, "position": "Back", "resolution": "720p",
        "torch": False, "zoom": 1.0}) == "Choose a supported camera lens and resolution"
    assert desktop.error("configure_camera", {
        "deviceId": "id-none", "active": True, "position": "back", "resolution": "720p",
        "torch": False, "zoom": 1.0, "fps": 0}) == "Choose a frame rate supported by the camera"
    assert desktop.error("configure_camera", {
        "deviceId": "id-none", "active": False, "position": "back", "resolution": "4K",
        "torch": False, "zoom": 1.0}) == "Choose a supported camera lens and resolution"
    assert desktop.error("configure_camera", {
        "deviceId": "id-none", "active": True, "position": "front", "resolution": "+640x+480",
        "torch": False, "zoom": 1.0}) == "Choose a paired phone or tablet for Camera"
    assert desktop.error("install_camera_audio") == (
        "Automatic audio installation is not available on this platform")
    assert desktop.error("configure_camera_audio", {
        "deviceId": "id-none", "microphone": True, "speaker": False}) == (
        "Choose a connected phone or tablet")
    # The camera's status as the desktop reads it: declared key order, no source, nothing yet.
    status = desktop.value("camera_status")
    assert list(status)[:3] == ["isRunning", "sourceActive", "sourceSettings"], status
    assert status["sourceActive"] is False and status["lastResolution"] is None, status
    assert status["framesPublished"] == 0 and status["sourceDeviceId"] is None, status
    # The computer's webcam component is the v4l2loopback module with one of its devices, looked
    # up at each status; without the module the status says how to load it.
    if not os.path.isdir("/sys/module/v4l2loopback"):
        assert status["systemCamera"] == {
            "supported": True, "bundled": False, "available": False, "status": "notBundled",
            "message": "The v4l2loopback kernel module is not loaded. Load it with \"sudo modprobe "
                       "v4l2loopback exclusive_caps=1\" (package v4l2loopback-dkms on Debian and "
                       "Ubuntu), then check again."}, status
    else:
        assert status["systemCamera"]["status"] in ("ready", "notBundled"), status
    audio = desktop.value("camera_audio_status")
    assert list(audio) == ["available", "sessionId", "microphone", "speaker", "microphoneReady",
                           "speakerReady", "microphonePackets", "speakerPackets",
                           "lastError"], audio
    assert audio["available"] is False, audio


def case_busy_port(desktop):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        text = desktop.error("start_companion_services",
                             extra_env={"TESSARIX_DRIVER_LISTEN": f"127.0.0.1:{port}"})
    assert text == "Tessarix could not start its connection services: Address already in use", text


def case_restart(desktop):
    ok, line = desktop.call("restart_app")
    assert ok is None and line == "restarting", line


CASES = {name[len("case_"):]: f for name, f in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    base = os.environ.get("TESSARIX_TEST_TMP")
    if base:
        os.makedirs(base, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="shell-commands-", dir=base) as root:
        CASES[sys.argv[1]](Desktop(root))
    print(f"{sys.argv[1]}: passed")
