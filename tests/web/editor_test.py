"""The button editor in chromium over the real desktop commands: edits saved after their delay
and at close, drafts (an incomplete or javascript: address) never saved, the key recorder with
real key presses, and "Test" running the recorded hotkey through test_deck_action into a private
Xvfb, where an xev window sees the keys. The application picker's dialog opens on that Xvfb:
xdotool cancels it once, then picks a desktop entry the case wrote, whose command "Test" starts.
A paired phone receives the final deck."""

import base64
import json
import os
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_harness import LIMIT, PHONE, Phone, harness, run_browser, run_cases, with_shell  # noqa: E402
from deck_press_test import KeyWatcher, Xvfb  # noqa: E402


CHOOSER_TITLE = "Choose an application for this Tessarix button"
LAUNCHER_NAME = "Tessarix Test Launcher"
ICON_NAME = "tessarix-test-launcher"
# A 1 x 1 PNG, the launcher's icon in the icon theme.
TINY_PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==")


def installed_launcher(root):
    """An application folder of the XDG data folders holding one desktop entry, whose command (a
    script that writes its arguments into a file) takes a field code, and its icon in the theme."""
    data = os.path.join(root, "apps-data")
    applications = os.path.join(data, "applications")
    theme = os.path.join(data, "icons", "hicolor")
    os.makedirs(applications)
    os.makedirs(os.path.join(theme, "48x48", "apps"))
    with open(os.path.join(theme, "index.theme"), "w") as file:
        file.write("[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n"
                   "[48x48/apps]\nSize=48\nType=Fixed\n")
    with open(os.path.join(theme, "48x48", "apps", ICON_NAME + ".png"), "wb") as file:
        file.write(TINY_PNG)
    script = os.path.join(root, "launcher.sh")
    marker = os.path.join(root, "launched.txt")
    with open(script, "w") as file:
        file.write(f'#!/bin/sh\nprintf "%s\\n" "$@" > "{marker}.part" && mv "{marker}.part" "{marker}"\n')
    os.chmod(script, 0o755)
    entry = os.path.join(applications, "tessarix-test-launcher.desktop")
    with open(entry, "w") as file:
        file.write(f"[Desktop Entry]\nType=Application\nName={LAUNCHER_NAME}\n"
                   f"Exec={script} --greeting %U\nIcon={ICON_NAME}\n")
    return {"data_dirs": data + ":/usr/local/share:/usr/share", "entry": entry, "marker": marker,
            "command": f"{script} --greeting"}


class ChooserHand:
    """Answers the picker's dialogs on the display as a user would: the first with Escape, the
    second by typing the entry's path into the location field."""

    def __init__(self, display, entry):
        self.display = display
        self.entry = entry
        self.failure = None
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _xdotool(self, *arguments):
        return subprocess.run(["xdotool", *arguments], env=dict(os.environ, DISPLAY=self.display),
                              capture_output=True, text=True, timeout=LIMIT, check=True).stdout

    def _dialog(self, other_than=None):
        """The shown dialog's window; search --sync waits for it to map."""
        while True:
            found = self._xdotool("search", "--sync", "--onlyvisible", "--name", CHOOSER_TITLE).split()
            fresh = [window for window in found if window != other_than]
            if fresh:
                return fresh[0]

    def _closes(self, window, within=5.0):
        """Whether `window` is no longer shown within `within` seconds."""
        until = time.monotonic() + within
        while time.monotonic() < until:
            shown = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", CHOOSER_TITLE],
                                   env=dict(os.environ, DISPLAY=self.display), capture_output=True,
                                   text=True, timeout=LIMIT).stdout.split()
            if window not in shown:
                return True
            time.sleep(0.1)
        return False

    def _shot(self, name):
        """The X screen as a picture in the shots folder, where ImageMagick is there to take it."""
        shots = os.environ.get("TESSARIX_TEST_SHOTS", "")
        if shots and shutil.which("import"):
            subprocess.run(["import", "-window", "root", os.path.join(shots, name + ".png")],
                           env=dict(os.environ, DISPLAY=self.display), capture_output=True,
                           timeout=LIMIT)

    def _answer_until_closed(self, window, answer):
        """Keys that reach a dialog before it takes them (a busy machine) are lost: the answer is
        given again until the dialog closes."""
        give_up = time.monotonic() + LIMIT
        while True:
            try:
                self._xdotool("windowfocus", "--sync", window)
                answer()
            except subprocess.CalledProcessError:
                pass  # the dialog closed between the last look and these keys
            if self._closes(window) or time.monotonic() > give_up:
                return

    def _run(self):
        try:
            first = self._dialog()
            self._answer_until_closed(first, lambda: self._xdotool("key", "--clearmodifiers",
                                                                   "Escape"))
            second = self._dialog(other_than=first)
            self._xdotool("windowfocus", "--sync", second)
            self._shot("web-editor-application-chooser")

            def locate():
                self._xdotool("key", "--clearmodifiers", "ctrl+l")
                self._xdotool("key", "--clearmodifiers", "ctrl+a")
                self._xdotool("type", "--delay", "20", self.entry)
                self._xdotool("key", "--clearmodifiers", "Return")
            self._answer_until_closed(second, locate)
        except (subprocess.SubprocessError, OSError) as failure:
            self.failure = failure

    def join(self):
        self.thread.join(LIMIT)
        assert not self.thread.is_alive(), "the chooser's dialogs were not both answered"
        assert self.failure is None, f"xdotool failed: {self.failure}"


def case_editor():
    # The X server and its clients share the namespace's abstract sockets: enter it first.
    harness.ensure_own_network()
    xvfb = Xvfb()
    watcher = None
    try:
        watcher = KeyWatcher(xvfb.display)
        os.environ["DISPLAY"] = xvfb.display

        launcher = {}

        def picker_env(root):
            launcher.update(installed_launcher(root))
            return {"XDG_DATA_DIRS": launcher["data_dirs"], "NO_AT_BRIDGE": "1"}

        def body(env):
            hand = ChooserHand(xvfb.display, launcher["entry"])
            phone = Phone(PHONE)
            try:
                assert phone.ready.wait(LIMIT), f"the phone could not connect: {phone.failure}"
                saved_path = os.path.join(env["TESSARIX_TEST_TMP"], "editor-final.json")
                os.makedirs(os.path.dirname(saved_path), exist_ok=True)
                run_browser("editor_test.mjs", "editor",
                            dict(env, TESSARIX_EDITOR_SAVED=saved_path,
                                 TESSARIX_PICKED_COMMAND=launcher["command"],
                                 TESSARIX_PICKED_NAME=LAUNCHER_NAME))
                hand.join()
                # "Test" started the entry's command with its own argument, the field code gone;
                # the script renames its file into place when it has written it.
                deadline = time.monotonic() + LIMIT
                while not os.path.exists(launcher["marker"]) and time.monotonic() < deadline:
                    time.sleep(0.05)
                with open(launcher["marker"]) as file:
                    assert file.read() == "--greeting\n", "the picked application did not start"
                with open(saved_path) as file:
                    final = json.load(file)

                def holds_final_deck(message):
                    return (message.get("type") == "state.patch"
                            and message.get("state", {}).get("profiles") == final["profiles"])
                assert phone.wait_for(holds_final_deck) is not None, "the phone never saw the final deck"
            finally:
                phone.close()

            # Only "Test" injects keys: Ctrl+Shift+Z, pressed and released in order.
            keys = watcher.wait_for_keys(6)
            assert keys[:6] == [("KeyPress", "Control_L"), ("KeyPress", "Shift_L"), ("KeyPress", "Z"),
                                ("KeyRelease", "Z"), ("KeyRelease", "Shift_L"),
                                ("KeyRelease", "Control_L")], keys
        with_shell("web-editor", body, picker_env)
    finally:
        if watcher is not None:
            watcher.stop()
        xvfb.stop()


if __name__ == "__main__":
    run_cases(globals())
