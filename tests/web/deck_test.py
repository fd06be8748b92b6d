"""The Deck screen in chromium over the real desktop commands: edits applied at once and saved
one call at a time, the desktop's refusals shown verbatim, and a paired phone that receives the
final deck through "state.patch"."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_harness import LIMIT, PHONE, Phone, run_browser, run_cases, with_shell  # noqa: E402


def case_deck():
    def body(env):
        phone = Phone(PHONE)
        try:
            assert phone.ready.wait(LIMIT), f"the phone could not connect: {phone.failure}"
            # The browser half writes here the deck of the last save that the desktop accepted.
            saved_path = os.path.join(env["TESSARIX_TEST_TMP"], "deck-final.json")
            os.makedirs(os.path.dirname(saved_path), exist_ok=True)
            run_browser("deck_test.mjs", "deck", dict(env, TESSARIX_DECK_SAVED=saved_path))
            with open(saved_path) as file:
                final = json.load(file)
            names = [profile["name"] for profile in final["profiles"]]
            assert "Studio" in names and "Second profile" in names, names

            def holds_final_deck(message):
                state = message.get("state", {})
                return (message.get("type") == "state.patch"
                        and state.get("profiles") == final["profiles"]
                        and state.get("activeProfileId") == final["activeProfileId"])
            patch = phone.wait_for(holds_final_deck)
            last_patch = [m for m in phone.messages
                          if m.get("type") == "state.patch" and "profiles" in m.get("state", {})][-1]
            assert patch is not None, "the phone never saw the final deck"
            assert holds_final_deck(last_patch), "the phone's last deck is not the final one"
        finally:
            phone.close()
    with_shell("web-deck", body)


if __name__ == "__main__":
    run_cases(globals())
