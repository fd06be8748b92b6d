#!/usr/bin/python3
"""HTTP/2 on the TLS listener of `tessarix --headless` with real clients: curl --http2 and
curl --http1.1 get the same answers on every route, openssl s_client is given "h2", h2load runs
many concurrent streams on one connection, and a malformed frame ends only its own connection.

Usage: http2_test.py <case>; ctest runs one process per case.
"""

import json
import os
import re
import socket
import ssl
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import companion_harness as harness  # noqa: E402

PIN_LINE = re.compile(r"  Pairing PIN:  ([1-9][0-9]{5})")
TRACKPAD_INPUT_LIMIT = 16384
LIMIT = 30


class Served(harness.ServedCompanion):
    def pair(self):
        """Pairs a phone over the plain listener and answers its token."""
        pin = PIN_LINE.search(self.companion.stdout.text()).group(1)
        result = subprocess.run(
            ["curl", "-s", "--max-time", str(LIMIT), "-H", "Content-Type: application/json",
             "--data-binary", json.dumps({"pin": pin, "name": "Phone"}),
             f"http://127.0.0.1:{self.port}/pair/confirm"],
            capture_output=True, check=True)
        return json.loads(result.stdout)["token"]


def secure_curl(served, version, method, path, *options, host="127.0.0.1"):
    """(HTTP version, status, content type, body) of one curl request to the TLS listener, with
    `host` in the URL (and so in the Host or ":authority"), always connected to 127.0.0.1."""
    result = subprocess.run(
        ["curl", "-sS", "-k", version, "--max-time", str(LIMIT), "-X", method, "-o", "-",
         "--resolve", f"{host}:{served.secure}:127.0.0.1",
         "-w", "\n%{http_version} %{http_code} %{content_type}", *options,
         f"https://{host}:{served.secure}{path}"],
        capture_output=True)
    body, _, trailer = result.stdout.rpartition(b"\n")
    used, status, content_type = (trailer.decode().split(" ", 2) + [""])[:3]
    if result.returncode != 0:
        raise AssertionError(f"curl {version} {method} {path[:60]} exited {result.returncode}: "
                             f"{trailer.decode(errors='replace')!r} {result.stderr[-300:]!r}")
    return used, int(status), content_type, body


RECEIVED_FIELD = re.compile(r"\[ *[0-9.]+\] recv \(stream_id=\d+\) (:?[^:\s]+): (.*)$")
RECEIVED_DATA = re.compile(r"\[ *[0-9.]+\] recv DATA frame <length=(\d+)")


def early_answer_over_http2(served, path, content_type, body):
    """secure_curl's tuple for a POST over HTTP/2 that the server answers from its headers alone
    (413 on the declared length), read with nghttp. The server ends such a stream with
    RST_STREAM(NO_ERROR) right after the complete answer, as HTTP/2 allows; curl 7.88 throws
    the answer away (exit 92) whenever that reset comes while its upload still runs. The answer
    has no body to compare: any DATA received makes the body None, which matches nothing."""
    data = os.path.join(served.root, "request-body")
    with open(data, "w", encoding="utf-8") as file:
        file.write(body)
    result = subprocess.run(
        ["nghttp", "-v", "-d", data, "-H", f"content-type: {content_type}",
         f"https://127.0.0.1:{served.secure}{path}"],
        capture_output=True, check=True, timeout=LIMIT)
    fields, received = {}, 0
    for line in result.stdout.decode("latin-1").splitlines():
        if found := RECEIVED_FIELD.match(line):
            fields.setdefault(found.group(1), found.group(2))
        elif found := RECEIVED_DATA.match(line):
            received += int(found.group(1))
    body_received = b"" if not received else None
    return "2", int(fields[":status"]), fields.get("content-type", ""), body_received


def comparable(content_type, body):
    """The body with the volatile last-seen instant of a device taken out."""
    if not content_type.startswith("application/json") or not body:
        return body
    document = json.loads(body)

    def strip(value):
        if isinstance(value, dict):
            return {key: strip(item) for key, item in value.items() if key != "lastSeenAt"}
        if isinstance(value, list):
            return [strip(item) for item in value]
        return value
    return strip(document)


def case_same_answers():
    with Served("h2-same") as served:
        token = served.pair()
        secure = served.secure
        big = "x" * (TRACKPAD_INPUT_LIMIT + 1)
        json_type = ("-H", "Content-Type: application/json")
        # (method, path, curl options, expected status)
        routes = [
            ("GET", "/", (), 200),
            ("GET", "/", ("-H", "Accept: text/html"), 307),
            ("GET", "/connection/endpoints", (), 200),
            ("GET", "/pair", (), 200),
            ("GET", "/web", (), 200),
            ("POST", "/pair/confirm", ("--data-binary", "{}"), 415),
            ("POST", "/pair/confirm", (*json_type, "--data-binary", "{"), 400),
            ("GET", f"/device/status?token={token}", (), 200),
            ("GET", "/device/status", ("-H", f"Authorization: Bearer {token}"), 200),
            ("GET", "/device/status", (), 401),
            ("POST", f"/trackpad/input?token={token}",
             (*json_type, "--data-binary", '{"event":"move","dx":1,"dy":2}'), None),
            ("POST", f"/trackpad/input?token={token}", (*json_type, "--data-binary", big), 413),
            ("GET", f"/assets/builtin:play?token={token}", (), 404),
            ("GET", "/assets/x/blackberry", (), None),
            ("GET", "/no-such-route", (), 404),
            ("PUT", "/pair", (), 405),
            ("GET", "/pair", ("-H", "Origin: http://evil.example"), 403),
            ("GET", "/pair", ("-H", f"Origin: http://127.0.0.1:{secure}"), 200),
            ("GET", "/pair", ("-H", f"Origin: https://127.0.0.1:{secure}"), 403),
            ("GET", "/pair", ("-H", "Host: evil.example"), 403),
            ("GET", "/ws", (), 426),
            ("POST", "/computer/revoke-self", (), 401),
        ]
        for method, path, options, expected in routes:
            one = secure_curl(served, "--http1.1", method, path, *options)
            if options[-1:] == (big,):
                two = early_answer_over_http2(served, path, "application/json", big)
            else:
                two = secure_curl(served, "--http2", method, path, *options)
            case = (method, path, options)
            assert one[0] == "1.1" and two[0] == "2", (case, one[0], two[0])
            assert one[1] == two[1], (case, one[1], two[1], one[3], two[3])
            if expected is not None:
                assert two[1] == expected, (case, two[1], two[3])
            assert one[2] == two[2], (case, one[2], two[2])
            assert comparable(one[2], one[3]) == comparable(two[2], two[3]), (case, one[3], two[3])

        # The discovery document names the host and port the client asked for, which over HTTP/2
        # come from ":authority" alone (curl sends no Host there). Its secure port is derived from
        # the requested port as on the plain listener: that port plus 3, even when the request
        # already came to the TLS listener, over both versions alike.
        derived = 4180 if secure == 4177 else min(secure + 3, 65535)
        for host in ("127.0.0.1", "localhost"):
            for version in ("--http1.1", "--http2"):
                _, status, _, body = secure_curl(served, version, "GET", "/", host=host)
                assert status == 200, (host, version, status, body)
                document = json.loads(body)
                named = {key: document[key] for key in ("port", "ws", "secureUrl", "secureWs")}
                assert named == {
                    "port": secure,
                    "ws": f"ws://{host}:{secure}/ws",
                    "secureUrl": f"https://{host}:{derived}",
                    "secureWs": f"wss://{host}:{derived}/ws",
                }, (host, version, body)


def case_alpn():
    with Served("h2-alpn") as served:
        for offered, chosen in (("h2,http/1.1", "h2"), ("http/1.1,h2", "h2"),
                                ("http/1.1", "http/1.1")):
            result = subprocess.run(
                ["openssl", "s_client", "-connect", f"127.0.0.1:{served.secure}",
                 "-alpn", offered],
                input=b"", capture_output=True, timeout=LIMIT)
            text = (result.stdout + result.stderr).decode("latin-1")
            assert f"ALPN protocol: {chosen}" in text, (offered, text)


def case_concurrent_streams():
    with Served("h2-streams") as served:
        token = served.pair()
        # One connection, 50 streams at a time, 1000 requests over three routes.
        result = subprocess.run(
            ["h2load", "-n", "1000", "-c", "1", "-m", "50",
             f"https://127.0.0.1:{served.secure}/",
             f"https://127.0.0.1:{served.secure}/pair",
             f"https://127.0.0.1:{served.secure}/device/status?token={token}"],
            capture_output=True, timeout=120)
        text = result.stdout.decode()
        assert result.returncode == 0, text
        assert "1000 succeeded, 0 failed, 0 errored" in text, text
        assert "status codes: 1000 2xx" in text, text
        assert "Application protocol: h2" in text, text


def frame(kind, flags, stream, payload=b""):
    return (len(payload).to_bytes(3, "big") + bytes([kind, flags]) +
            stream.to_bytes(4, "big") + payload)


PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
SETTINGS, GOAWAY = 0x4, 0x7


def h2_connection(port, source=None):
    """A raw HTTP/2 connection (TLS, ALPN "h2"), from the loopback address `source` if given."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols(["h2"])
    raw = socket.create_connection(("127.0.0.1", port), timeout=LIMIT,
                                   source_address=(source, 0) if source else None)
    tls = context.wrap_socket(raw)
    assert tls.selected_alpn_protocol() == "h2"
    return tls


def read_until_closed(tls):
    received = b""
    while True:
        try:
            chunk = tls.recv(65536)
        except (ssl.SSLError, ConnectionResetError):
            return received
        if not chunk:
            return received
        received += chunk


def frame_types(data):
    kinds = []
    while len(data) >= 9:
        length = int.from_bytes(data[:3], "big")
        kinds.append((data[3], data[9:9 + length]))
        data = data[9 + length:]
    return kinds


def case_malformed_frame():
    with Served("h2-malformed") as served:
        # A healthy connection opened first stays usable while the bad one is ended.
        healthy = h2_connection(served.secure)
        healthy.sendall(PREFACE + frame(SETTINGS, 0, 0))

        bad = h2_connection(served.secure)
        # A SETTINGS frame whose length is no multiple of 6: a connection error (FRAME_SIZE_ERROR).
        bad.sendall(PREFACE + frame(SETTINGS, 0, 0) + frame(SETTINGS, 0, 0, b"\x00\x03\x00"))
        frames = frame_types(read_until_closed(bad))
        goaways = [payload for kind, payload in frames if kind == GOAWAY]
        assert goaways, frames
        assert int.from_bytes(goaways[0][4:8], "big") == 0x6, goaways  # FRAME_SIZE_ERROR
        bad.close()

        # Garbage instead of the connection preface ends that connection too.
        garbage = h2_connection(served.secure)
        garbage.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        read_until_closed(garbage)
        garbage.close()

        # The healthy connection answers a PING.
        healthy.sendall(frame(0x6, 0, 0, b"12345678"))
        seen = b""
        while not any(kind == 0x6 and payload == b"12345678" for kind, payload in
                      frame_types(seen)):
            chunk = healthy.recv(65536)
            assert chunk, frame_types(seen)
            seen += chunk
        healthy.close()

        # And a new connection is served as ever.
        used, status, _, _ = secure_curl(served, "--http2", "GET", "/pair")
        assert (used, status) == ("2", 200)


HEADERS, PING = 0x1, 0x6
BODY_BUDGET = 64 * 1024 * 1024
DEFAULT_BODY_LIMIT = 2 * 1024 * 1024


def hpack_integer(value, prefix_bits, first=0):
    """An HPACK integer with a `prefix_bits` prefix, `first` holding the bits above it."""
    most = (1 << prefix_bits) - 1
    if value < most:
        return bytes([first | value])
    encoded = [first | most]
    value -= most
    while value >= 128:
        encoded.append(value % 128 + 128)
        value //= 128
    encoded.append(value)
    return bytes(encoded)


def literal_field(name, value, indexed=False):
    """One HPACK literal field with a new name, without Huffman coding; `indexed` adds it to the
    decoder's table (incremental indexing), else it stays out of it."""
    name, value = name.encode(), value.encode()
    return ((b"\x40" if indexed else b"\x00") + hpack_integer(len(name), 7) + name +
            hpack_integer(len(value), 7) + value)


DATA, CONTINUATION, WINDOW_UPDATE, RST_STREAM = 0x0, 0x9, 0x8, 0x3
MAX_FRAME = 16384


def header_frames(stream, block, end_stream=False):
    """A header block as HEADERS and as many CONTINUATION frames as the frame size asks."""
    pieces = [block[at:at + MAX_FRAME] for at in range(0, len(block), MAX_FRAME)] or [b""]
    frames = []
    for index, piece in enumerate(pieces):
        flags = 0x4 if index == len(pieces) - 1 else 0
        if index == 0:
            frames.append(frame(HEADERS, flags | (0x1 if end_stream else 0), stream, piece))
        else:
            frames.append(frame(CONTINUATION, flags, stream, piece))
    return b"".join(frames)


def request_block_for(authority, method, path, *fields):
    return (literal_field(":method", method) + literal_field(":scheme", "https") +
            literal_field(":path", path) + literal_field(":authority", authority) +
            b"".join(fields))


def request_block(served, method, path, *fields):
    return request_block_for(f"127.0.0.1:{served.secure}", method, path, *fields)


class FrameReader:
    """The frames a raw HTTP/2 client receives, as (type, flags, stream, payload)."""

    def __init__(self, tls):
        self.tls, self.pending, self.frames = tls, b"", []

    def read(self):
        """Reads once; False when the server has closed the connection."""
        try:
            chunk = self.tls.recv(65536)
        except (ssl.SSLError, ConnectionResetError, socket.timeout):
            chunk = b""
        if not chunk:
            return False
        self.pending += chunk
        self.read_pending()
        return True

    def read_pending(self):
        while len(self.pending) >= 9:
            length = int.from_bytes(self.pending[:3], "big")
            if len(self.pending) < 9 + length:
                break
            kind, flags = self.pending[3], self.pending[4]
            stream = int.from_bytes(self.pending[5:9], "big") & 0x7FFFFFFF
            self.frames.append((kind, flags, stream, self.pending[9:9 + length]))
            self.pending = self.pending[9 + length:]

    def of(self, kind, stream=None):
        return [found for found in self.frames
                if found[0] == kind and (stream is None or found[2] == stream)]

    def window(self, stream):
        return sum(int.from_bytes(payload, "big") & 0x7FFFFFFF
                   for _, _, _, payload in self.of(WINDOW_UPDATE, stream))


class DataSender:
    """Sends request bodies on one connection within the windows the server opens (65,535 bytes
    each at first), reading its WINDOW_UPDATEs as they are needed."""

    def __init__(self, tls, reader):
        self.tls, self.reader, self.sent = tls, reader, {0: 0}

    def send(self, stream, data, end_stream=False):
        """False when the stream was answered or reset (or the connection closed) before all of
        `data` was sent."""
        at = 0
        while True:
            if self.reader.of(HEADERS, stream) or self.reader.of(RST_STREAM, stream):
                return False
            if at == len(data):
                if end_stream:
                    self.tls.sendall(frame(DATA, 0x1, stream))
                return True
            room = min(65535 + self.reader.window(0) - self.sent[0],
                       65535 + self.reader.window(stream) - self.sent.get(stream, 0),
                       MAX_FRAME, len(data) - at)
            if room <= 0:
                if not self.reader.read():
                    return False
                continue
            self.tls.sendall(frame(DATA, 0, stream, data[at:at + room]))
            self.sent[0] += room
            self.sent[stream] = self.sent.get(stream, 0) + room
            at += room


def wait_for_ping_ack(tls, opaque):
    """Frames are handled in order: once the PING is acknowledged, everything before it was."""
    tls.sendall(frame(PING, 0, 0, opaque))
    seen = b""
    while not any(kind == PING and payload == opaque for kind, payload in frame_types(seen)):
        chunk = tls.recv(65536)
        assert chunk, frame_types(seen)
        seen += chunk
    return seen


def case_body_budget():
    """HTTP/2 bodies draw from the budget of request bodies as their bytes arrive: streams that
    only announce bodies hold none of it (pairing is still judged on both protocols), a
    connection's bodies past its share are answered at once while the others go on, and what
    they held goes back with their connection."""
    with Served("h2-budget") as served:
        holding = h2_connection(served.secure)
        announced = literal_field("content-length", str(DEFAULT_BODY_LIMIT))
        block = request_block(served, "POST", "/pair/confirm",
                              literal_field("content-type", "application/json"), announced)
        streams = [1 + 2 * index for index in range(BODY_BUDGET // DEFAULT_BODY_LIMIT)]
        holding.sendall(PREFACE + frame(SETTINGS, 0, 0) +
                        b"".join(frame(HEADERS, 0x4, stream, block) for stream in streams))
        seen = wait_for_ping_ack(holding, b"budget!!")
        # None of the holding streams was answered: each waits for its body.
        assert not [kind for kind, _ in frame_types(seen) if kind == HEADERS], frame_types(seen)

        wrong_pin = '{"pin":"000000"}'
        used, status, _, _ = early_answer_over_http2(served, "/pair/confirm", "application/json",
                                                     wrong_pin)
        assert (used, status) == ("2", 401), (used, status)
        confirm = ("-H", "Content-Type: application/json", "--data-binary", wrong_pin)
        used, status, _, _ = secure_curl(served, "--http1.1", "POST", "/pair/confirm", *confirm)
        assert (used, status) == ("1.1", 401), (used, status)

        # Bodies really sent: two fit the connection's share (three bodies at the limit, less
        # the header lists), the third is answered before its end while the first two wait.
        reader = FrameReader(holding)
        sender = DataSender(holding, reader)
        almost = b"{" + b" " * (DEFAULT_BODY_LIMIT - 2)
        assert sender.send(streams[0], almost) and sender.send(streams[1], almost)
        sender.send(streams[2], almost)
        holding.sendall(frame(PING, 0, 0, b"bodies!!"))
        while not any(payload == b"bodies!!" for _, _, _, payload in reader.of(PING)):
            assert reader.read(), reader.frames[-5:]
        assert reader.of(HEADERS, streams[2]), reader.frames[-5:]
        assert not reader.of(HEADERS, streams[0]) and not reader.of(HEADERS, streams[1])

        holding.close()
        # The streams' shares went back with their connection (the server notices the close a
        # moment later, so the answer is asked for until it comes).
        for _ in range(100):
            used, status, _, _ = early_answer_over_http2(served, "/pair/confirm",
                                                         "application/json", wrong_pin)
            if status != 503:
                break
        assert (used, status) == ("2", 401), (used, status)  # a wrong PIN, judged


if __name__ == "__main__":
    harness.run_cases(globals(), "http2_test.py")
