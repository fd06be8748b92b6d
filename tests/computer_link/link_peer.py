#!/usr/bin/python3
"""A linked computer's TLS websocket server for the link client's tests, on a free loopback port.

    link_peer.py CERT KEY TOKEN SCRIPT LOG

Prints "PORT <n>" once it listens, then serves until it is terminated. Only the path
"/ws?token=TOKEN" is upgraded; any other request is answered 401.

SCRIPT is a JSON array holding one list of steps per connection, in the order the connections
come; a connection beyond the script only has what it receives recorded. Steps:
  {"expect": TYPE}   wait for the next text of that "type" on this connection (after the one the
                     previous step of the same type matched)
  {"send": TEXT}     send a text message
  {"binary": TEXT}   send a binary message
  {"ping": true}     send a ping and record the pong ("pong" event) when it comes
  {"close": true}    close with a close message ("closing" event just before it is sent)

LOG gets one JSON object a line, each written and flushed at once; "at" is time.monotonic():
  {"event": "open", "connection": n, "path": P, "headers": [[name, value], ...], "at": t}
  {"event": "text", "connection": n, "text": T, "at": t}
  {"event": "binary", "connection": n, "at": t}
  {"event": "pong", "connection": n, "at": t}
  {"event": "closing", "connection": n, "at": t}
  {"event": "closed", "connection": n, "code": close code (1006 without a close message), "at": t}
  {"event": "refused", "path": P, "at": t}
"""

import asyncio
import http
import json
import logging
import ssl
import sys
import time

import websockets

# TLS handshakes that the client breaks off on purpose must not fill the test's output.
logging.disable(logging.CRITICAL)


def main():
    cert, key, token, script_text, log_path = sys.argv[1:6]
    script = json.loads(script_text)
    log = open(log_path, "a", encoding="utf-8")

    def record(**fields):
        fields["at"] = time.monotonic()
        log.write(json.dumps(fields) + "\n")
        log.flush()

    connections = [0]

    async def process_request(path, headers):
        if path != "/ws?token=" + token:
            record(event="refused", path=path)
            return (http.HTTPStatus.UNAUTHORIZED, [], b"unknown device token\n")
        return None

    async def handler(ws):
        number = connections[0]
        connections[0] += 1
        record(event="open", connection=number, path=ws.path,
               headers=[[name, value] for name, value in ws.request_headers.raw_items()])
        steps = script[number] if number < len(script) else []
        arrived = []
        matched = {}
        changed = asyncio.Condition()

        async def reader():
            try:
                async for message in ws:
                    if isinstance(message, str):
                        record(event="text", connection=number, text=message)
                        try:
                            kind = json.loads(message).get("type")
                        except (ValueError, AttributeError):
                            kind = None
                        arrived.append(kind)
                    else:
                        record(event="binary", connection=number)
                    async with changed:
                        changed.notify_all()
            except websockets.ConnectionClosed:
                pass
            record(event="closed", connection=number, code=ws.close_code)
            async with changed:
                changed.notify_all()

        reading = asyncio.ensure_future(reader())

        def next_match(kind):
            start = matched.get(kind, -1) + 1
            for index in range(start, len(arrived)):
                if arrived[index] == kind:
                    return index
            return None

        async def pong_of(waiter):
            try:
                await waiter
                record(event="pong", connection=number)
            except (websockets.ConnectionClosed, asyncio.CancelledError):
                pass

        for step in steps:
            if reading.done():
                break
            if "expect" in step:
                kind = step["expect"]
                async with changed:
                    await changed.wait_for(lambda: next_match(kind) is not None or reading.done())
                found = next_match(kind)
                if found is None:
                    break
                matched[kind] = found
            elif "send" in step:
                await ws.send(step["send"])
            elif "binary" in step:
                await ws.send(step["binary"].encode())
            elif "ping" in step:
                waiter = await ws.ping()
                asyncio.ensure_future(pong_of(waiter))
            elif "close" in step:
                record(event="closing", connection=number)
                await ws.close()
        await reading

    async def serve():
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        async with websockets.serve(handler, "127.0.0.1", 0, ssl=context,
                                    process_request=process_request, ping_interval=None) as server:
            port = server.sockets[0].getsockname()[1]
            print(f"PORT {port}", flush=True)
            await asyncio.Future()

    asyncio.run(serve())


if __name__ == "__main__":
    main()
