"""Client websocket sessions against a real `tessarix --headless`, with real websocket clients.

Each case starts its own companion with a paired-devices.json it writes first (plain tokens: the
store reads them back as they are), connects on ws://127.0.0.1:P/ws and wss://127.0.0.1:P+3/ws,
and reads what the server sends. Waits are for messages, bounded by time limits, never sleeps.
"""

import asyncio
import base64
import http.client
import json
import os
import socket
import ssl
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import companion_harness as harness  # noqa: E402
import websockets  # noqa: E402

PHONE = "a" * 64
TABLET = "b" * 64
COMPUTER = "c" * 64
UNKNOWN = "d" * 64
MESSAGE_LIMIT = 4 * 1024 * 1024
RECEIVE_LIMIT = 30.0
DISCONNECTED = "[quillmarsh] websocket disconnected"


def device(token, platform, name):
    return {
        "token": token,
        "device": {
            "id": "id-" + token[:8],
            "name": name,
            "platform": platform,
            "pairedAt": "2024-01-01T00:00:00.000Z",
        },
    }


class Session:
    """A companion with three paired devices: two phones and a linked computer."""

    def __init__(self, name, program=None):
        root = harness.new_folder(name)
        self.config = os.path.join(root, "config")
        os.makedirs(self.config)
        with open(os.path.join(self.config, "paired-devices.json"), "w") as file:
            json.dump([device(PHONE, "android", "Phone"), device(TABLET, "ios", "Tablet"),
                       device(COMPUTER, "computer", "Laptop")], file)
        self.companion = harness.start_serving_companion(self.config, os.path.join(root, "data"),
                                                         program=program)
        self.port = self.companion.port

    def plain_url(self, token=None):
        return f"ws://127.0.0.1:{self.port}/ws" + (f"?token={token}" if token is not None else "")

    def secure_url(self, token):
        return f"wss://127.0.0.1:{self.port + 3}/ws?token={token}"

    def finish(self):
        code = self.companion.stop()
        assert code == 0, self.companion.stderr.text()
        harness.assert_clean_stderr(self.companion.stderr.text())
        return self.companion.stderr.text()


def tls_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    # The desktop's certificate is self-signed and pinned by fingerprint in the real clients.
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols(["http/1.1"])
    return context


async def connect(url, **options):
    if url.startswith("wss:"):
        options["ssl"] = tls_context()
    return await websockets.connect(url, open_timeout=RECEIVE_LIMIT, max_size=None, **options)


async def receive(client):
    return json.loads(await asyncio.wait_for(client.recv(), RECEIVE_LIMIT))


async def receive_type(client, wanted):
    """Skips the messages of other types (device patches, for example)."""
    while True:
        message = await receive(client)
        if message["type"] == wanted:
            return message


async def receive_patch(client, part):
    """The next "state.patch" that carries `part`; the metrics patch goes out every second and
    may come first."""
    while True:
        patch = await receive_type(client, "state.patch")
        if part in patch["state"]:
            return patch


async def refusal_status(url, **options):
    try:
        client = await connect(url, **options)
    except websockets.InvalidStatusCode as refused:
        return refused.status_code
    await client.close()
    return 101


def run(coroutine):
    asyncio.run(asyncio.wait_for(coroutine, 120))


def case_snapshot_first():
    session = Session("snapshot-first")
    try:
        async def body():
            for options in ({}, {"extra_headers": {"Authorization": "Bearer " + PHONE}}):
                url = session.plain_url(PHONE if not options else None)
                client = await connect(url, **options)
                first = await receive(client)
                assert first["type"] == "state.snapshot", first
                names = sorted(entry["name"] for entry in first["state"]["devices"])
                assert "Phone" in names and "Laptop" in names, names
                await client.close()
            assert await refusal_status(session.plain_url()) == 401
            assert await refusal_status(session.plain_url(UNKNOWN)) == 401
            # The query wins even when empty; the good header is not tried.
            empty = await refusal_status(session.plain_url(""),
                                         extra_headers={"Authorization": "Bearer " + PHONE})
            assert empty == 401
            assert await refusal_status(session.plain_url(PHONE) + "&token=" + PHONE) == 400
        run(body())
    finally:
        text = session.finish()
    assert "[quillmarsh] websocket accepted" in text, text
    assert "[quillmarsh] websocket rejected: missing token" in text, text
    assert "[quillmarsh] websocket rejected: invalid token" in text, text


def case_transport_ready():
    session = Session("transport-ready")
    try:
        async def body():
            client = await connect(session.secure_url(PHONE))
            assert (await receive(client))["type"] == "state.snapshot"
            ready = await receive(client)
            assert ready["type"] == "transport.ready", ready
            assert ready["reliable"] == "wss-pinned", ready
            offer = ready["fastLane"]
            assert sorted(offer) == ["expiresInSeconds", "key", "noncePrefix", "port", "protocol",
                                     "sessionId"], offer
            assert len(base64.b64decode(offer["key"], validate=True)) == 32
            assert len(base64.b64decode(offer["sessionId"], validate=True)) == 16
            assert len(base64.b64decode(offer["noncePrefix"], validate=True)) == 4
            assert offer["port"] == session.port + 4
            assert offer["expiresInSeconds"] == 1800
            # The plain listener never offers the fast lane: its next message is a broadcast.
            plain = await connect(session.plain_url(TABLET))
            assert (await receive(plain))["type"] == "state.snapshot"
            await plain.send("{")
            assert (await receive_type(plain, "error"))["code"] == "bad_message"
            await plain.close()
            await client.close()
        run(body())
    finally:
        session.finish()


PROTOCOL_ERRORS = {"bad_message": "Message must be JSON",
                   "unknown_message": "Unsupported message type"}


def case_errors_to_their_sender():
    """One phone's junk is answered to that phone alone: the other phone, on the other listener,
    hears none of it. Each listener's writer takes the published events in order, so the first
    error a phone hears after its own mistake shows whether an earlier one reached it."""
    session = Session("errors-to-sender")
    try:
        async def body():
            first = await connect(session.plain_url(PHONE))
            second = await connect(session.secure_url(TABLET))
            for client in (first, second):
                assert (await receive(client))["type"] == "state.snapshot"
            for text, code in (("not json", "bad_message"), ("", "bad_message"),
                               ('{"type":"Button.invoke"}', "unknown_message"),
                               ("[1,2]", "unknown_message"), ('{"type":7}', "unknown_message")):
                await first.send(text)
                error = await receive_type(first, "error")
                assert error == {"type": "error", "code": code, "message": PROTOCOL_ERRORS[code],
                                 "targetToken": PHONE}, (text, error)
            # All five are published by now; the second phone hears its own error first.
            await second.send("{")
            error = await receive_type(second, "error")
            assert error["targetToken"] == TABLET and error["code"] == "bad_message", error
            # And the first phone heard nothing of the second's.
            await first.send("{}")
            error = await receive_type(first, "error")
            assert error["targetToken"] == PHONE and error["code"] == "unknown_message", error
            await first.close()
            await second.close()
        run(body())
    finally:
        session.finish()


def revoke_self(port, token):
    connection = http.client.HTTPSConnection("127.0.0.1", port + 3, context=tls_context(),
                                             timeout=RECEIVE_LIMIT)
    try:
        connection.request("POST", "/computer/revoke-self",
                           headers={"Authorization": "Bearer " + token})
        return connection.getresponse().status
    finally:
        connection.close()


def case_revocation():
    session = Session("revocation")
    try:
        async def body():
            # A linked computer comes through the TLS listener only.
            assert await refusal_status(session.plain_url(COMPUTER)) == 403
            computer = await connect(session.secure_url(COMPUTER))
            # The handshake ends before the session counts the computer as connected; its
            # snapshot follows that device-list patch, so the phone, subscribed after it, never
            # sees the computer's arrival among the patches it checks below.
            assert (await receive(computer))["type"] == "state.snapshot"
            assert (await receive(computer))["type"] == "transport.ready"
            phone = await connect(session.plain_url(PHONE))
            assert (await receive(phone))["type"] == "state.snapshot"
            loop = asyncio.get_running_loop()
            assert await loop.run_in_executor(None, revoke_self, session.port, PHONE) == 403
            assert await loop.run_in_executor(None, revoke_self, session.port, COMPUTER) == 204
            assert (await receive_type(computer, "device.revoked")) == {"type": "device.revoked"}
            try:
                extra = await asyncio.wait_for(computer.recv(), RECEIVE_LIMIT)
                raise AssertionError("a message after the revocation: " + extra)
            except websockets.ConnectionClosed:
                pass
            # The others hear of the device list without the computer.
            patch = await receive_patch(phone, "devices")
            assert all(entry["name"] != "Laptop" for entry in patch["state"]["devices"]), patch
            assert await loop.run_in_executor(None, revoke_self, session.port, COMPUTER) == 403
            assert await refusal_status(session.secure_url(COMPUTER)) == 401
            await phone.close()
        run(body())
    finally:
        session.finish()


def case_oversized():
    session = Session("oversized")
    try:
        async def body():
            client = await connect(session.plain_url(PHONE))
            assert (await receive(client))["type"] == "state.snapshot"
            await client.send("x" * MESSAGE_LIMIT)  # at the limit: read, then "bad_message"
            assert (await receive_type(client, "error"))["code"] == "bad_message"
            try:
                await client.send("x" * (MESSAGE_LIMIT + 1))
                while True:
                    await asyncio.wait_for(client.recv(), RECEIVE_LIMIT)
            except websockets.ConnectionClosed as closed:
                assert closed.rcvd is None or closed.rcvd.code == 1009, closed
        run(body())
        # The client sees the connection end before the session logs why and lets it go; the
        # stop must not come between, or the process ends with the lines unwritten.
        session.companion.stderr.wait_for(lambda text: DISCONNECTED in text, RECEIVE_LIMIT)
    finally:
        text = session.finish()
    assert "[quillmarsh] websocket error: " in text, text
    assert DISCONNECTED in text, text


def stalled_client(port, token):
    """A websocket that completes the handshake and then never reads: its receive buffer fills
    and the server's writes to it stop."""
    raw = socket.create_connection(("127.0.0.1", port), timeout=RECEIVE_LIMIT)
    raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    raw.sendall((f"GET /ws?token={token} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                 "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 "Sec-WebSocket-Version: 13\r\n\r\n").encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        answer += raw.recv(1)
    assert answer.startswith(b"HTTP/1.1 101"), answer
    return raw


def case_stalled_reader():
    session = Session("stalled-reader")
    stalled = stalled_client(session.port, TABLET)
    try:
        async def body():
            reader = await connect(session.secure_url(PHONE))
            assert (await receive(reader))["type"] == "state.snapshot"
            assert (await receive(reader))["type"] == "transport.ready"
            # Each bad message is one broadcast of about 80 bytes: together more than the 128
            # events the stalled client's writer may fall behind. The reader keeps up, batch by
            # batch (a batch stays well under 128, so even a slow machine never lags it), and
            # misses none. Each batch comes from a sender connection of its own: one connection's
            # bad messages past a hundred in a second are dropped unread.
            # A sender reads none of the errors that come back to it; its queue is unbounded, so
            # that its close reaches the server's closing frame behind them at once (a bounded
            # queue stops reading when full, and the close waits out its ten seconds).
            for batch in range(8):
                sender = await connect(session.plain_url(PHONE), max_queue=None)
                assert (await receive(sender))["type"] == "state.snapshot"
                for index in range(50):
                    await sender.send(f"not json {batch} {index}")
                for index in range(50):
                    error = await receive_type(reader, "error")
                    assert error["code"] == "bad_message", (batch, index, error)
                await sender.close()
            await reader.close()
        run(body())
    finally:
        stalled.close()
        session.finish()


if __name__ == "__main__":
    harness.run_cases(globals(), "sessions_test.py")
