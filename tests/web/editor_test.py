"""The button editor in chromium over the real desktop commands: edits saved after their delay
and at close, drafts (an incomplete or javascript: address) never saved, the key recorder with
real key presses, and "Test" running the recorded hotkey through test_deck_action into a private
Xvfb, where an xev window sees the keys. A paired phone receives the final deck."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_harness import LIMIT, PHONE, Phone, harness, run_browser, run_cases, with_shell  # noqa: E402
from deck_press_test import KeyWatcher, Xvfb  # noqa: E402


def case_editor():
    # The X server and its clients share the namespace's abstract sockets: enter it first.
    harness.ensure_own_network()
    xvfb = Xvfb()
    watcher = None
    try:
        watcher = KeyWatcher(xvfb.display)
        os.environ["DISPLAY"] = xvfb.display

        def body(env):
            phone = Phone(PHONE)
            try:
                assert phone.ready.wait(LIMIT), f"the phone could not connect: {phone.failure}"
                saved_path = os.path.join(env["TESSARIX_TEST_TMP"], "editor-final.json")
                os.makedirs(os.path.dirname(saved_path), exist_ok=True)
                run_browser("editor_test.mjs", "editor", dict(env, TESSARIX_EDITOR_SAVED=saved_path))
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
        with_shell("web-editor", body)
    finally:
        if watcher is not None:
            watcher.stop()
        xvfb.stop()


if __name__ == "__main__":
    run_cases(globals())
