"""A small obs-websocket 5 server standing in for OBS Studio in the client's tests.

It runs on its own asyncio loop in a thread, speaks the Hello / Identify / Identified handshake
(with or without authentication), answers the requests the client sends from a small model of
OBS (scenes, scene items, recording, streaming), and records everything it receives so that a test
can wait for it. The test may also push raw messages, drop every connection abruptly, or stop and
restart the server on the same port.
"""

import asyncio
import base64
import hashlib
import json
import threading
import time

import websockets

WAIT_LIMIT = 60.0


def auth_string(password, salt, challenge):
    secret = base64.b64encode(hashlib.sha256((password + salt).encode()).digest())
    return base64.b64encode(hashlib.sha256(secret + challenge.encode()).digest()).decode()


class FakeObs:
    def __init__(self, port, password=None, salt="c2FsdHNhbHQ=", challenge="Y2hhbGxlbmdl",
                 start_now=True):
        self.port = port
        self.password = password
        self.salt = salt
        self.challenge = challenge
        # The model behind the answers.
        self.scene = "Scene"
        self.scenes = {"Scene": {"Camera": 42}, "Sc\u00e8ne \u2713_": {"Camera": -7}}
        self.enabled = {("Scene", 42): True, ("Sc\u00e8ne \u2713_", -7): False}
        self.recording = False
        self.streaming = False
        # What the test looks at, guarded by _changed.
        self.attempts = []       # monotonic time of every accepted websocket
        self.identifies = []     # the "d" of every Identify
        self.requests = []       # the "d" of every request, in order
        self.received = []       # every message as received
        self._changed = threading.Condition()
        self._clients = set()
        self._server = None
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True)
        self._thread.start()
        if start_now:
            self.start()

    # ---- control from the test thread

    def _call(self, coroutine):
        return asyncio.run_coroutine_threadsafe(coroutine, self._loop).result(WAIT_LIMIT)

    def start(self):
        async def serve():
            self._server = await websockets.serve(self._session, "127.0.0.1", self.port,
                                                  ping_interval=None)
        self._call(serve())

    def stop(self):
        """Closes the listener and every connection at once, as OBS quitting does."""
        async def stop():
            self._server.close()
            for client in list(self._clients):
                client.transport.abort()
            await self._server.wait_closed()
        self._call(stop())

    def drop_connections(self):
        async def drop():
            for client in list(self._clients):
                client.transport.abort()
        self._call(drop())

    def send_raw(self, message):
        """Sends a text (str) or binary (bytes) message to every identified client."""
        async def send():
            for client in list(self._clients):
                await client.send(message)
        self._call(send())

    def send_event(self, event_type, event_data):
        self.send_raw(json.dumps({"op": 5, "d": {"eventType": event_type, "eventIntent": 1,
                                                 "eventData": event_data}}))

    def close(self):
        if self._server is not None and self._server.is_serving():
            self.stop()
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(WAIT_LIMIT)

    def wait_for(self, predicate, limit=WAIT_LIMIT, what="a condition"):
        deadline = time.monotonic() + limit
        with self._changed:
            while not predicate(self):
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(f"fake OBS never saw {what}; received: {self.received}")
                self._changed.wait(remaining)

    def requests_of(self, request_type):
        with self._changed:
            return [d for d in self.requests if d.get("requestType") == request_type]

    # ---- the server side

    def _note(self, list_name, value):
        with self._changed:
            getattr(self, list_name).append(value)
            self._changed.notify_all()

    async def _session(self, client, _path=None):
        self._note("attempts", time.monotonic())
        hello = {"obsWebSocketVersion": "5.1.0", "rpcVersion": 1}
        if self.password is not None:
            hello["authentication"] = {"challenge": self.challenge, "salt": self.salt}
        await client.send(json.dumps({"op": 0, "d": hello}))
        try:
            identify = json.loads(await client.recv())
        except websockets.ConnectionClosed:
            return
        self._note("received", identify)
        self._note("identifies", identify.get("d"))
        if self.password is not None:
            given = identify.get("d", {}).get("authentication")
            if given != auth_string(self.password, self.salt, self.challenge):
                await client.close(4009, "Authentication failed.")
                return
        await client.send(json.dumps({"op": 2, "d": {"negotiatedRpcVersion": 1}}))
        self._clients.add(client)
        try:
            async for text in client:
                message = json.loads(text)
                self._note("received", message)
                if message.get("op") == 6:
                    self._note("requests", message["d"])
                    await self._answer(message["d"])
        except websockets.ConnectionClosed:
            pass
        finally:
            self._clients.discard(client)

    async def _respond(self, request, data=None, ok=True):
        d = {"requestType": request["requestType"], "requestId": request["requestId"],
             "requestStatus": {"result": ok, "code": 100 if ok else 600}}
        if data is not None:
            d["responseData"] = data
        for client in list(self._clients):
            await client.send(json.dumps({"op": 7, "d": d}))

    async def _event(self, event_type, data):
        for client in list(self._clients):
            await client.send(json.dumps({"op": 5, "d": {"eventType": event_type,
                                                         "eventIntent": 1, "eventData": data}}))

    async def _answer(self, request):
        kind = request["requestType"]
        data = request.get("requestData", {})
        if kind == "GetRecordStatus":
            await self._respond(request, {"outputActive": self.recording})
        elif kind == "GetStreamStatus":
            await self._respond(request, {"outputActive": self.streaming})
        elif kind == "GetCurrentProgramScene":
            await self._respond(request, {"currentProgramSceneName": self.scene})
        elif kind == "SetCurrentProgramScene":
            if data.get("sceneName") not in self.scenes:
                await self._respond(request, ok=False)
                return
            self.scene = data["sceneName"]
            await self._respond(request)
            await self._event("CurrentProgramSceneChanged", {"sceneName": self.scene})
        elif kind == "ToggleRecord":
            self.recording = not self.recording
            await self._respond(request, {"outputActive": self.recording})
            await self._event("RecordStateChanged", {"outputActive": self.recording,
                                                     "outputState": "OBS_WEBSOCKET_OUTPUT_STARTED"})
        elif kind == "GetSceneItemId":
            item = self.scenes.get(data.get("sceneName"), {}).get(data.get("sourceName"))
            if item is None:
                await self._respond(request, ok=False)
            else:
                await self._respond(request, {"sceneItemId": item})
        elif kind == "GetSceneItemEnabled":
            key = (data.get("sceneName"), data.get("sceneItemId"))
            await self._respond(request, {"sceneItemEnabled": self.enabled[key]})
        elif kind == "SetSceneItemEnabled":
            key = (data.get("sceneName"), data.get("sceneItemId"))
            self.enabled[key] = data["sceneItemEnabled"]
            await self._respond(request)
        else:
            await self._respond(request, ok=False)
        with self._changed:
            self._changed.notify_all()
