#!/usr/bin/python3
"""`tessarix --headless` against hostile HTTP clients: bodies announced to routes that will not
take them are answered without being read (memory stays bounded), the budget of buffered bodies,
a 2 MiB body still taken where the routes allow it, idle strangers closed before paired phones,
outside text escaped in log lines, and the cap on TLS handshakes in progress. Counts and memory
are asserted, never durations; every wait has a generous bound.

Usage: hostile_requests_test.py <case>; ctest runs one process per case.
"""

import json
import os
import re
import select
import socket
import ssl
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import companion_harness as harness  # noqa: E402
import hostile_clients as clients  # noqa: E402
import http2_test as h2  # noqa: E402

PIN_LINE = re.compile(r"  Pairing PIN:  ([1-9][0-9]{5})")
LIMIT = 20.0
BODY_LIMIT = 2 * 1024 * 1024
BODY_BUDGET = 64 * 1024 * 1024
PENDING_HANDSHAKES = 64
MIB = 1024 * 1024


class Served(harness.ServedCompanion):
    def pair(self):
        """Pairs a phone over the plain listener and answers its token."""
        pin = PIN_LINE.search(self.companion.stdout.text()).group(1)
        status, body = request(self.port, "POST", "/pair/confirm", json.dumps(
            {"pin": pin, "name": "Phone"}).encode(), {"Content-Type": "application/json"})
        assert status == 200, (status, body)
        return json.loads(body)["token"]

    def rss(self):
        """The companion's resident memory in bytes."""
        with open(f"/proc/{self.companion.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
        raise AssertionError("no VmRSS")


def connect(port, source=None):
    """A TCP connection to 127.0.0.1:port, from the loopback address `source` when given (the
    flood spreads over several, as it would over several machines)."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.settimeout(LIMIT)
    if source:
        sock.bind((source, 0))
    sock.connect(("127.0.0.1", port))
    return sock


def sources(count):
    return [f"127.0.0.{2 + index % 10}" for index in range(count)]


def head_bytes(method, path, fields):
    lines = [f"{method} {path} HTTP/1.1", "Host: 127.0.0.1"]
    lines += [f"{name}: {value}" for name, value in fields.items()]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def read_answer(sock, limit=LIMIT):
    """(status, headers text, body) of one answer; reads exactly its Content-Length."""
    sock.settimeout(limit)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError("closed before an answer: %r" % data)
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    text = head.decode("latin-1")
    length = int(re.search(r"(?im)^content-length: *(\d+)", text).group(1))
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        rest += chunk
    return int(text.split(" ", 2)[1]), text, rest[:length]


def request(port, method, path, body=b"", fields=None):
    sock = connect(port)
    try:
        fields = dict(fields or {})
        fields["Content-Length"] = str(len(body))
        sock.sendall(head_bytes(method, path, fields) + body)
        status, _, answer = read_answer(sock)
        return status, answer
    finally:
        sock.close()


def is_closed(sock, limit):
    """True when the server closed (or reset) the connection within `limit` seconds; whatever
    it sent before is read and dropped."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        ready, _, _ = select.select([sock], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            return False
        try:
            if not sock.recv(65536):
                return True
        except ConnectionResetError:
            return True
    return False


def case_bodies_refused_unread():
    """200 connections each announce a body just under the limit and send only its first 64 KiB:
    to a path without a route, and to device routes without a good token. Each is answered while
    its body is still incomplete, and the server's memory does not grow with the bodies."""
    with Served("hostile-unread") as served:
        before = served.rss()
        announced = str(BODY_LIMIT - 1)
        kinds = [
            ("POST", "/no-such-route", {}, 404),
            ("GET", "/device/status", {}, 401),
            ("POST", "/trackpad/input?token=" + "0" * 64,
             {"Content-Type": "application/json"}, 401),
            ("GET", "/assets/artwork-1", {"Authorization": "Bearer " + "1" * 64}, 401),
            ("GET", "/web", {"Origin": "http://evil.example"}, 403),
        ]
        held = []
        answers = {}
        for index, source in enumerate(sources(200)):
            method, path, fields, expected = kinds[index % len(kinds)]
            sock = connect(served.port, source)
            sock.sendall(head_bytes(method, path, {**fields, "Content-Length": announced}))
            sock.sendall(b"x" * (64 * 1024))
            held.append((sock, expected))
        for sock, expected in held:
            status, text, _ = read_answer(sock)
            answers[status] = answers.get(status, 0) + 1
            assert status == expected, (status, expected)
            # A body that large is not read past: the answer says the connection ends.
            assert re.search(r"(?im)^connection: *close", text), text
        assert sum(answers.values()) == 200, answers
        grown = served.rss() - before
        # 200 bodies read whole would be 400 MiB; the drains read into one small scratch buffer.
        assert grown < 48 * MIB, f"RSS grew by {grown / MIB:.1f} MiB"
        for sock, _ in held:
            sock.close()

        # A refused request with a small body is read past, and its connection serves on.
        sock = connect(served.port)
        body = b'{"events":[]}'
        sock.sendall(head_bytes("POST", "/trackpad/input", {
            "Content-Type": "application/json", "Content-Length": str(len(body))}) + body)
        assert read_answer(sock)[0] == 401
        sock.sendall(head_bytes("GET", "/connection/endpoints", {}))
        assert read_answer(sock)[0] == 200
        sock.close()


def send_in_background(sock, data):
    """Sends `data` on a thread, as far as the companion reads it; the thread ends when all is
    sent or the connection ends."""
    def send():
        try:
            sock.sendall(data)
        except OSError:
            pass
    sender = threading.Thread(target=send, daemon=True)
    sender.start()
    return sender


def hold_almost_whole_body(served, source, head):
    """Sends `head` and all but the last bytes of its 2 MiB body from `source`, as far as the
    companion reads them; answers the connection, still being read, or None when the body was
    answered 503 on the way (a few bytes short, so that 32 of them fit the budget, and four an
    address's share, beside a few more bytes)."""
    sock = connect(served.port, source)
    sender = send_in_background(sock, head + b"{" + b" " * (BODY_LIMIT - 4))
    deadline = time.monotonic() + LIMIT
    while time.monotonic() < deadline:
        ready, _, _ = select.select([sock], [], [], 0.1)
        if ready or (not sender.is_alive() and not clients.unread_bytes(served.port)):
            break
    if not ready:
        return sock
    status, _, _ = read_answer(sock)
    assert status == 503, status
    sock.close()
    return None


def assert_whole_body_judged(served):
    """A whole 2 MiB body is read and judged (a wrong PIN), once the connections closed before
    have given their shares back (the server sees them end a moment later)."""
    whole = b'{"pin":"000000"}'
    whole += b" " * (BODY_LIMIT - len(whole))
    deadline = time.monotonic() + LIMIT
    while True:
        status, answer = request(served.port, "POST", "/pair/confirm", whole,
                                 {"Content-Type": "application/json"})
        if status != 503 or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    assert status == 401 and json.loads(answer) == {"error": "invalid_or_expired_pin"}, (
        status, answer[:200])


def case_body_budget():
    """Bodies being read share one budget, taken as their bytes arrive: 2 MiB bodies sent but
    for their last bytes fill it after 32, the next ones are answered 503 when their bytes come,
    one address holds at most four of them, an announced length alone takes nothing, and once
    the held ones end a whole 2 MiB body is taken again (one more byte is 413)."""
    with Served("hostile-budget") as served:
        fields = {"Content-Type": "application/json", "Content-Length": str(BODY_LIMIT)}
        head = head_bytes("POST", "/pair/confirm", fields)
        fitting = BODY_BUDGET // BODY_LIMIT
        extra = 8
        # One address holds at most an eighth of the budget: four such bodies, not five, while
        # another address still gets its own.
        from_one = [hold_almost_whole_body(served, "127.0.0.50", head) for _ in range(5)]
        assert None not in from_one[:4] and from_one[4] is None, from_one
        other = hold_almost_whole_body(served, "127.0.0.51", head)
        assert other is not None
        for sock in from_one[:4] + [other]:
            sock.close()
        assert_whole_body_judged(served)

        # Announced only: forty of them take nothing from the budget.
        announced = [connect(served.port, source) for source in sources(40)]
        for sock in announced:
            sock.sendall(head + b"{")
        held, refused = [], 0
        for source in sources(fitting + extra):
            sock = hold_almost_whole_body(served, source, head)
            if sock is None:
                refused += 1
            else:
                held.append(sock)
        assert refused == extra, refused
        # The others are still being read: nothing has come back on them.
        ready, _, _ = select.select(held + announced, [], [], 0.5)
        assert not ready and len(held) == fitting, (len(ready), len(held))
        for sock in held + announced:
            sock.close()

        assert_whole_body_judged(served)
        # Refused on the announced length alone: only the head is sent.
        sock = connect(served.port)
        sock.sendall(head_bytes("POST", "/pair/confirm", {
            "Content-Type": "application/json", "Content-Length": str(BODY_LIMIT + 1)}))
        assert read_answer(sock)[0] == 413
        sock.close()


class H2Holder(threading.Thread):
    """Keeps `connections` HTTP/2 connections from `source`, each opened with `opening` (the
    preface and its streams' frames) and sent a PING every second, and opens a new one whenever
    the companion ends one, until `stop` is set. `lifetimes` has how long each ended one
    lasted."""

    def __init__(self, port, source, opening, stop, connections=1):
        super().__init__(daemon=True)
        self.port, self.source, self.opening, self.stop = port, source, opening, stop
        self.connections = connections
        self.lifetimes = []

    def _open(self):
        while not self.stop.is_set():
            try:
                tls = h2.h2_connection(self.port, self.source)
                tls.sendall(self.opening)
                tls.setblocking(False)
                return tls, time.monotonic()
            except (OSError, ssl.SSLError):
                time.sleep(0.05)
        return None, 0.0

    def run(self):
        held = [self._open() for _ in range(self.connections)]
        last_ping = time.monotonic()
        while not self.stop.is_set():
            live = [tls for tls, _ in held if tls is not None]
            ready, _, _ = select.select(live, [], [], 0.2)
            for index, (tls, opened) in enumerate(held):
                if tls not in ready:
                    continue
                try:
                    while tls.recv(65536):
                        pass
                    ended = True
                except (ssl.SSLWantReadError, BlockingIOError):
                    ended = False
                except (OSError, ssl.SSLError):
                    ended = True
                if ended:
                    self.lifetimes.append(time.monotonic() - opened)
                    tls.close()
                    held[index] = self._open()
            if time.monotonic() - last_ping >= 1.0:
                last_ping = time.monotonic()
                for tls, _ in held:
                    try:
                        tls.sendall(h2.frame(h2.PING, 0, 0, b"keep!me!"))
                    except (OSError, ssl.SSLError):
                        pass
        for tls, _ in held:
            if tls is not None:
                tls.close()


class Probes:
    """The answers a second address and a paired phone get, by kind of request."""

    def __init__(self, served, token):
        self.served, self.token = served, token

    def answers(self):
        port, secure = self.served.port, self.served.secure
        context = clients.insecure_context()
        json_type = "Content-Type: application/json"
        # An invalid body on purpose: judged (400), never a pairing attempt.
        pair = {"headers": (json_type,), "body": b"{", "method": "POST"}
        return {
            "pairing": clients.http_request(port, "/pair/confirm", **pair)[0],
            "pairing over TLS": clients.http_request(secure, "/pair/confirm", context=context,
                                                     **pair)[0],
            "trackpad": clients.http_request(
                port, f"/trackpad/input?token={self.token}", headers=(json_type,),
                body=b'{"event":"move","dx":1,"dy":2}', method="POST")[0],
        }


def case_budget_held_by_one_stranger():
    """One stranger's address holds at most its share of the body budget, and only what it has
    sent: one HTTP/2 connection with 100 POST "/pair/confirm" streams kept up by PINGs (ended
    after the strangers' idle time all the same), 40 HTTP/1.1 connections announcing 2 MiB,
    and 64 HTTP/2 connections holding 60 KiB header lists of "/trackpad/input" streams leave a
    second address's pairing and a paired phone's input answered as without them, and resident
    memory (measured without the sanitizer) within 40 MB of its start."""
    plain = os.environ.get("TESSARIX_PLAIN_BINARY")
    if plain:
        harness.BINARY = plain
    else:
        print("memory not checked: no build without the sanitizer")
    with Served("hostile-stranger-budget") as served:
        token = served.pair()
        probes = Probes(served, token)
        expected = probes.answers()
        assert 503 not in expected.values(), expected
        start = served.rss()

        confirm = h2.request_block(served, "POST", "/pair/confirm",
                                   h2.literal_field("content-type", "application/json"),
                                   h2.literal_field("content-length", str(BODY_LIMIT)))
        pairing_streams = h2.PREFACE + h2.frame(h2.SETTINGS, 0, 0) + b"".join(
            h2.frame(h2.HEADERS, 0x4, 1 + 2 * index, confirm) for index in range(100))
        # Fifteen fields of 4,000 bytes: a 60 KiB list, sent in full (no table references).
        fields = b"".join(h2.literal_field(f"x-filler-{index}", "f" * 4000)
                          for index in range(15))
        trackpad = h2.request_block(served, "POST", "/trackpad/input",
                                    h2.literal_field("content-length", "100"), fields)
        trackpad_streams = h2.PREFACE + h2.frame(h2.SETTINGS, 0, 0) + b"".join(
            h2.header_frames(1 + 2 * index, trackpad) for index in range(16))
        announcing = head_bytes("POST", "/pair/confirm", {
            "Content-Type": "application/json", "Content-Length": str(BODY_LIMIT)}) + b"{"

        stop = threading.Event()
        pairing_holder = H2Holder(served.secure, "127.0.0.60", pairing_streams, stop)
        lists_holder = H2Holder(served.secure, "127.0.0.62", trackpad_streams, stop, 64)
        announcers = clients.Renewing(served.port, [("127.0.0.61", 40)], announcing)
        for attack in (pairing_holder, lists_holder, announcers):
            attack.start()
        seen, most = [], start
        deadline = time.monotonic() + 20.0
        try:
            while time.monotonic() < deadline:
                seen.append(probes.answers())
                most = max(most, served.rss())
                time.sleep(0.25)
        finally:
            stop.set()
            announcers.stop()
            for attack in (pairing_holder, lists_holder):
                attack.join(60)
        different = [answers for answers in seen if answers != expected]
        assert not different, (expected, len(different), len(seen), different[:3])
        # PINGs did not keep the stranger's connection: it ended after the idle time.
        assert pairing_holder.lifetimes and min(pairing_holder.lifetimes) < 18.0, (
            pairing_holder.lifetimes)
        grown = (most - start) / MIB
        print(f"resident memory {start / MIB:.1f} MB at the start, {most / MIB:.1f} MB at most;"
              f" {len(seen)} rounds of probes answered as before")
        if plain:
            assert grown < 40, grown


def case_idle_strangers_closed_first():
    """A connection that never showed a good token is closed after the short idle limit (10 s),
    while one whose request carried a paired token stays open (60 s) and still serves."""
    with Served("hostile-idle") as served:
        token = served.pair()
        stranger = connect(served.port)
        stranger.sendall(head_bytes("GET", "/connection/endpoints", {}))
        assert read_answer(stranger)[0] == 200
        silent = connect(served.port)
        slow = connect(served.port)
        slow.sendall(b"GET / HTTP/1.1\r\n")  # a head that never ends
        paired = connect(served.port)
        paired.sendall(head_bytes("GET", f"/device/status?token={token}", {}))
        assert read_answer(paired)[0] == 200

        for sock in (stranger, silent, slow):
            assert is_closed(sock, 40.0), "an unauthenticated connection stayed open"
        paired.sendall(head_bytes("GET", "/device/status", {"Authorization": f"Bearer {token}"}))
        assert read_answer(paired)[0] == 200
        for sock in (stranger, silent, slow, paired):
            sock.close()


def case_log_injection():
    """Text from outside reaches the log escaped: a path that decodes to a line feed, a carriage
    return, ESC, NUL or a C1 control writes one line, never a forged one."""
    cases = [
        ("x%0a%5bquillmarsh%5d%20FORGED", "x\\n[quillmarsh] FORGED"),
        ("x%0d%5bquillmarsh%5d%20FORGED", "x\\r[quillmarsh] FORGED"),
        ("x%1b%5b2K%5bquillmarsh%5d%20FORGED", "x\\x1b[2K[quillmarsh] FORGED"),
        ("x%00%5bquillmarsh%5d%20FORGED", "x\\x00[quillmarsh] FORGED"),
        ("x%c2%85%5bquillmarsh%5d%20FORGED", "x\\u0085[quillmarsh] FORGED"),
    ]
    with Served("hostile-log") as served:
        for path, _ in cases:
            assert request(served.port, "GET", "/assets/" + path)[0] == 401
        token = served.pair()
        for path, _ in cases:
            assert request(served.port, "GET", f"/assets/{path}?token={token}")[0] == 404
        expected = []
        for _, escaped in cases:
            expected.append("[asset] unauthorized request for " + escaped)
            expected.append("[asset] asset not found for " + escaped)
        text = served.companion.stderr.wait_for(
            lambda logged: all(line in logged for line in expected), LIMIT)
        lines = text.split("\n")
        for line in expected:
            assert line in lines, (line, text)
        assert not any(line.startswith("[quillmarsh] FORGED") for line in lines), text
        for raw in ("\r", "\x1b", "\x00", "\x85"):
            assert raw not in text, (raw, text)


def case_pending_handshakes_capped():
    """200 connections to the TLS listener, from ten addresses, that never send a ClientHello: at
    most 64 wait for their handshake (eight per address), the others are closed at once, older
    ones giving way to newer; afterwards a real client is served."""
    with Served("hostile-handshakes") as served:
        flood = [connect(served.secure, source) for source in sources(200)]
        closed = [sock for sock in flood if is_closed(sock, 0.05)]
        deadline = time.monotonic() + LIMIT
        while len(closed) < len(flood) - PENDING_HANDSHAKES and time.monotonic() < deadline:
            closed += [sock for sock in flood if sock not in closed and is_closed(sock, 0.05)]
        assert len(closed) >= len(flood) - PENDING_HANDSHAKES, len(closed)
        for sock in flood:
            sock.close()

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        deadline = time.monotonic() + LIMIT
        while True:
            try:
                with context.wrap_socket(connect(served.secure)) as tls:
                    tls.sendall(head_bytes("GET", "/connection/endpoints", {}))
                    assert read_answer(tls)[0] == 200
                break
            except (ssl.SSLError, ConnectionError):
                # The flood's slots come back as the server sees those connections end.
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)


def raw_answer(port, head):
    """The status of the answer to a request head sent exactly as given."""
    sock = connect(port)
    try:
        sock.sendall(head.encode())
        data = b""
        while b"\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
        return int(data.split(b" ", 2)[1]) if data else 0
    finally:
        sock.close()


def case_request_heads_of_other_hosts_and_sites():
    """A request with two Host lines is a bad request, a websocket upgrade too; GET /web (the page
    with the PIN) made by a page of another site, as an image or a link, is refused without the
    PIN, while the desktop's own navigation, a reload and a client without fetch metadata get it,
    and one Host line keeps working everywhere."""
    pin_on_page = re.compile(rb'id="pin">([1-9][0-9]{5})<')
    with Served("hostile-heads") as served:
        token = served.pair()
        upgrade = ("GET /ws?token={} HTTP/1.1\r\n{}Upgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")
        heads = [
            ("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200),
            ("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", 400),
            ("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n", 400),
            (upgrade.format(token, "Host: 127.0.0.1\r\n"), 101),
            (upgrade.format(token, "Host: 127.0.0.1\r\nHost: evil.example\r\n"), 400),
        ]
        for head, expected in heads:
            assert raw_answer(served.port, head) == expected, (head, expected)

        requests = [
            ({"Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "no-cors",
              "Sec-Fetch-Dest": "image"}, 403),
            ({"Sec-Fetch-Site": "same-site", "Sec-Fetch-Dest": "iframe"}, 403),
            ({"Origin": "http://evil.example", "Sec-Fetch-Site": "cross-site"}, 403),
            ({"Sec-Fetch-Site": "none", "Sec-Fetch-Mode": "navigate"}, 200),
            ({"Sec-Fetch-Site": "same-origin"}, 200),
            ({}, 200),
        ]
        for fields, expected in requests:
            status, page = request(served.port, "GET", "/web", fields=fields)
            assert status == expected, (fields, status)
            assert bool(pin_on_page.search(page)) == (expected == 200), (fields, page[:200])


if __name__ == "__main__":
    harness.run_cases(globals(), "hostile_requests_test.py")
