"""The Devices screen in chromium over the real desktop set-up: the page opens pairing, a phone
that is only python pairs with the PIN read from the page and connects, the page names it and
lists it first, filters and search narrow the list, and removing it closes its websocket."""

import asyncio
import json
import os
import sys
import threading
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_harness import LIMIT, BrowserCase, run_cases, with_shell  # noqa: E402

NEW_PHONE = "Test Galaxy Tab"


def confirm_pairing(pin):
    request = urllib.request.Request(
        "http://127.0.0.1:4177/pair/confirm",
        data=json.dumps({"pin": pin, "name": NEW_PHONE, "platform": "android"}).encode(),
        headers={"Content-Type": "application/json"}, method="POST")
    with urllib.request.urlopen(request, timeout=LIMIT) as reply:
        return json.loads(reply.read())


class ListeningPhone:
    """A newly paired phone that keeps its websocket until the server closes it."""

    def __init__(self, token):
        self.ready = threading.Event()
        self.closed = threading.Event()
        self.received = []
        self.thread = threading.Thread(target=lambda: asyncio.run(self._run(token)), daemon=True)
        self.thread.start()

    async def _run(self, token):
        import websockets
        url = f"ws://127.0.0.1:4177/ws?token={token}"
        async with websockets.connect(url, open_timeout=10) as client:
            await client.send(json.dumps({"type": "client.hello", "platform": "android"}))
            self.ready.set()
            try:
                async for message in client:
                    if isinstance(message, str):
                        self.received.append(json.loads(message).get("type"))
            except websockets.ConnectionClosed:
                pass
        self.closed.set()


def case_devices():
    def body(env):
        browser = BrowserCase(env, "devices_test.mjs", "devices")
        phone = None
        try:
            pin = browser.expect("pin ")
            assert len(pin) == 6 and pin.isdigit(), pin
            paired = confirm_pairing(pin)
            assert paired["device"]["name"] == NEW_PHONE, paired
            phone = ListeningPhone(paired["token"])
            assert phone.ready.wait(LIMIT), "the new phone could not connect"
            browser.say("paired")
            browser.expect("removed")
            assert phone.closed.wait(LIMIT), "the server kept the removed phone's websocket"
            browser.say("closed")
            browser.finish()
        finally:
            if browser.process.poll() is None:
                browser.process.kill()
    with_shell("web-devices", body)


if __name__ == "__main__":
    run_cases(globals())
