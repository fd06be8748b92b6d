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


POLKIT_STANDIN = """#!/usr/bin/python3
import json, os, sys
with open(os.environ["STANDIN_PKEXEC_CALLS"], "a") as calls:
    calls.write(json.dumps(sys.argv[1:]) + "\\n")
made = os.environ.get("STANDIN_PKEXEC_CREATES")
if made:
    open(made, "w").close()
sys.exit(int(os.environ["STANDIN_PKEXEC_EXIT"]))
"""

COULD_NOT_FINISH = (
    "Windows could not finish USB, webcam and controller setup (error %d). If you installed "
    "Tessarix from the Store, download and run the regular Tessarix Setup from our website to "
    "prepare these features. Your other controls remain available.")
RETRY_NOTE = (
    ". Controller setup needs an internet connection to download its verified driver. Keep the "
    "phone connected and unlocked, then retry setup. Extended Second Screen requires the "
    "separate experimental display driver.")
SECOND_SCREEN_NOTE = (
    ". Extended Second Screen needs the separate experimental display driver; select Mirror in "
    "Screen & Camera to share your existing display without it.")


def polkit_standin(desktop):
    """A pkexec first on the search path; answers the calls file and the environment it needs."""
    folder = desktop.root / "bin"
    folder.mkdir(exist_ok=True)
    script = folder / "pkexec"
    script.write_text(POLKIT_STANDIN)
    script.chmod(0o755)
    calls = desktop.root / "pkexec-calls"
    return calls, {"PATH": f"{folder}:{os.environ.get('PATH', '/usr/bin:/bin')}",
                   "STANDIN_PKEXEC_CALLS": str(calls)}


def taken_calls(calls):
    if not calls.exists():
        return []
    lines = [json.loads(line) for line in calls.read_text().splitlines()]
    calls.unlink()
    return lines


def webcam_ready(desktop, env):
    ok, status = desktop.call("camera_status", extra_env=env)
    assert ok is True, status
    return status["systemCamera"]["status"] == "ready"


def case_windows_setup(desktop):
    """"Finish Windows setup" through pkexec: the prompt dismissed, polkit refusing, and a run
    that made the controller's node; pkexec gets this program's absolute path and the switch."""
    calls, env = polkit_standin(desktop)
    node = desktop.root / "uinput"
    env["TESSARIX_UINPUT_DEVICE"] = str(node)
    program = [os.path.realpath(DRIVER), "--setup-windows-components"]
    webcam = "ready" if webcam_ready(desktop, env) else "not ready"
    rows = [
        (126, None, "Windows approval was cancelled. Setup has not completed; you can retry."),
        (127, None, COULD_NOT_FINISH % 1314),
        (4, None, f"Setup results: webcam {webcam}; controller not ready; Android USB waiting for "
                  "a connected phone" + RETRY_NOTE),
        (0, str(node), (f"Setup results: webcam {webcam}; controller ready; Android USB waiting "
                        "for a connected phone" + RETRY_NOTE) if webcam != "ready" else
         "Webcam ready. Controller ready. Android USB waiting for a connected phone; connect, "
         "unlock and pair" + SECOND_SCREEN_NOTE),
    ]
    for exit_code, creates, sentence in rows:
        run_env = dict(env, STANDIN_PKEXEC_EXIT=str(exit_code))
        if creates:
            run_env["STANDIN_PKEXEC_CREATES"] = creates
        ok, answer = desktop.call("setup_windows_components", extra_env=run_env)
        assert ok is (sentence.startswith("Webcam ready.")), (exit_code, answer)
        assert answer == sentence, (exit_code, answer)
        assert taken_calls(calls) == [program], exit_code

    # No phone in accessory mode: "Set up Android USB" asks for one and elevates nothing.
    ok, answer = desktop.call("setup_android_usb", extra_env=dict(env, STANDIN_PKEXEC_EXIT="0"))
    assert ok is False and answer == (
        "Connect and unlock your Android device, open Tessarix on it, then try Set up Android USB "
        "again."), answer
    assert taken_calls(calls) == []


def served_answers(desktop, env, lines):
    """Each line called in one desktop process (the driver's --serve), its answers in order."""
    done = subprocess.run([DRIVER, "--serve"], input="".join(line + "\n" for line in lines),
                          env=dict(desktop.env, TESSARIX_DRIVER_LISTEN="127.0.0.1:4177", **env),
                          capture_output=True, text=True, timeout=120)
    answers = []
    for line in done.stdout.splitlines():
        kind, _, rest = line.partition(" ")
        if kind in ("resolved", "rejected"):
            answers.append((kind == "resolved", json.loads(rest)))
    assert len(answers) == len(lines), done
    return answers


def case_preflight_rows(desktop):
    """The drivers row follows the controller's node; the webcam row and the camera panel say the
    same in one run."""
    node = desktop.root / "uinput"
    rows = [
        (True, "Controller driver ready. ", "ready"),
        (False, "Controller driver missing. Select Finish Windows setup to install ViGEmBus "
                "automatically. ", "needsAction"),
    ]
    for writable, detail, state in rows:
        if writable:
            node.write_text("")
        elif node.exists():
            node.unlink()
        env = {"TESSARIX_UINPUT_DEVICE": str(node)}
        (ok, preflight), (camera_ok, camera) = served_answers(
            desktop, env, ["startup_preflight_status {}", "camera_status {}"])
        assert ok and camera_ok, (preflight, camera)
        checks = {check["id"]: check for check in preflight["checks"]}
        assert checks["drivers"]["detail"].startswith(detail), checks["drivers"]
        assert checks["drivers"]["state"] == state, checks["drivers"]
        webcam_ready = camera["systemCamera"]["status"] == "ready"
        assert checks["webcam"]["state"] == ("ready" if webcam_ready else "needsAction"), (
            checks["webcam"], camera["systemCamera"])


CASES = {name[len("case_"):]: f for name, f in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    base = os.environ.get("TESSARIX_TEST_TMP")
    if base:
        os.makedirs(base, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="shell-commands-", dir=base) as root:
        CASES[sys.argv[1]](Desktop(root))
    print(f"{sys.argv[1]}: passed")
