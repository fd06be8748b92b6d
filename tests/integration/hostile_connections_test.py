"""Hostile clients against a real `tessarix --headless`: floods of idle sockets from one and from
many loopback addresses (under a low descriptor limit, so they run fast), also renewed as the
companion closes them, one address renewing ClientHello-only connections to the TLS listener, a
paired phone's junk flood beside another phone, TCP_NODELAY on the companion's accepted sockets,
an HTTP/2 WINDOW_UPDATE flood, websocket upgrades with a foreign Origin, and resident memory
after bursts. Assertions are on counts, shares, percentiles with generous bounds and memory,
never on a duration; the clients live in tests/hostile_clients.py, shared with bench/hostile.sh.
"""

import asyncio
import json
import multiprocessing
import os
import resource
import socket
import ssl
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import websockets  # noqa: E402

import companion_harness as harness  # noqa: E402
import hostile_clients as clients  # noqa: E402
from http2_test import GOAWAY, PREFACE, SETTINGS, frame, frame_types, h2_connection  # noqa: E402
from http2_test import read_until_closed  # noqa: E402
import http2_test as h2  # noqa: E402
from sessions_test import PHONE, TABLET, connect, device, receive_type, run  # noqa: E402

PING, WINDOW_UPDATE = 0x6, 0x8
ENHANCE_YOUR_CALM = 0xB

LIMIT = 60.0

# Started with this descriptor limit (soft, hard), the companion raises the soft one to the hard
# one; its listeners then share what is left after the 128 descriptors it keeps for itself and
# the three of each io thread (clients.listener_caps), one address an eighth of a listener.
DESCRIPTORS = (256, 512)
# A phone's requests while a flood goes on, and how many of them must be answered.
REQUESTS = 40
ANSWERED = 0.95


class Paired:
    """A companion with paired phones (PHONE, and TABLET when asked), for one `with` block; it
    must stop cleanly."""

    def __init__(self, name, preexec=None, tablet=False, program=None, deck=None):
        root = harness.new_folder(name)
        config = os.path.join(root, "config")
        os.makedirs(config)
        devices = [device(PHONE, "android", "Phone")]
        if tablet:
            devices.append(device(TABLET, "android", "Tablet"))
        with open(os.path.join(config, "paired-devices.json"), "w") as file:
            json.dump(devices, file)
        if deck is not None:
            with open(os.path.join(config, "deck-profiles.json"), "w") as file:
                json.dump(deck, file)
        self.companion = harness.start_serving_companion(config, os.path.join(root, "data"),
                                                         preexec, program)
        self.port = self.companion.port
        self.secure = self.port + 3
        self.pid = self.companion.process.pid

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        try:
            if failure[0] is None:
                assert self.companion.stop() == 0, self.companion.stderr.text()
                harness.assert_clean_stderr(self.companion.stderr.text())
        finally:
            self.companion.kill()

    def status(self, secure=False):
        port, context = (self.secure, clients.insecure_context()) if secure else (self.port, None)
        return clients.http_request(port, f"/device/status?token={PHONE}", context=context)[0]

    def answered(self, requests, secure=False):
        """How many of `requests` status requests, one after the other, were answered 200; a
        connection refused or reset counts as not answered."""
        answered = 0
        for _ in range(requests):
            try:
                answered += self.status(secure) == 200
            except (OSError, ssl.SSLError):
                pass
        return answered

    def snapshot_arrives(self, secure=False):
        """A paired phone's websocket opens and gets its snapshot."""
        url = (f"wss://127.0.0.1:{self.secure}/ws?token={PHONE}" if secure
               else f"ws://127.0.0.1:{self.port}/ws?token={PHONE}")

        async def session():
            client = await connect(url)
            try:
                await receive_type(client, "state.snapshot")
            finally:
                await client.close()

        run(session())


def lowered_descriptor_limit():
    resource.setrlimit(resource.RLIMIT_NOFILE, DESCRIPTORS)


def refused_at_once(port, source="127.0.0.1"):
    """A connection from `source` that the companion closes without an answer."""
    try:
        with clients.connect_from(source, port) as connection:
            connection.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            return connection.recv(65536) == b""
    except (BrokenPipeError, ConnectionResetError):  # the reset may come before connect() returns
        return True


def closes_seen(connections, at_least):
    """Waits (at most LIMIT) until the companion has closed or reset `at_least` of the
    connections; answers those it closed or reset by then, and those still open."""
    deadline = time.monotonic() + LIMIT
    while True:
        reset, closed, still_open = clients.classify(connections, 0.2)
        if len(reset) + len(closed) >= at_least or time.monotonic() > deadline:
            return reset + closed, still_open


def case_idle_flood():
    clients.raise_own_descriptor_limit()
    with Paired("hostile-idle", lowered_descriptor_limit) as served:
        assert clients.open_files_limit(served.pid) == (DESCRIPTORS[1], DESCRIPTORS[1])
        per_listener, share = clients.listener_caps(DESCRIPTORS[1], clients.io_threads(served.pid))

        # 1,100 idle connections from one address: it keeps its share of the plain listener, the
        # rest are reset at once, and the phone on another address is answered. Its status
        # request is accepted after every connection of the flood, so by its answer each of them
        # has been decided.
        flood = clients.open_idle(served.port, "127.0.0.2", 1100)
        assert served.status() == 200
        served.snapshot_arrives()
        reset, closed, still_open = clients.classify(flood)
        assert len(reset) == 1100 - share, (len(reset), len(closed), len(still_open))

        # Seven more addresses, each at its share, fill the plain listener, with what an eighth
        # of it leaves over from one more address.
        filling = [connection for source in clients.sources(7, first=3)
                   for connection in clients.open_idle(served.port, source, share)]
        filling += clients.open_idle(served.port, "127.0.0.10", per_listener - 8 * share)
        flood += filling
        holding = clients.classify(flood)[2]
        assert len(holding) == per_listener, len(holding)

        # Full, it still lets a new address in: the address holding the most (all hold as many)
        # gives up the connection that has waited longest, 127.0.0.2's first; for a second one,
        # 127.0.0.3's first, since 127.0.0.2 now holds one fewer.
        phone = [clients.connect_from("127.0.0.1", served.port)]
        given_up, _ = closes_seen(holding, 1)
        assert [connection.getsockname()[0] for connection in given_up] == ["127.0.0.2"]
        phone.append(clients.connect_from("127.0.0.1", served.port))
        given_up, still_open = closes_seen(holding, 2)
        sources = sorted(connection.getsockname()[0] for connection in given_up)
        assert sources == ["127.0.0.2", "127.0.0.3"], sources
        assert len(still_open) == per_listener - 2, len(still_open)
        # Its requests are answered all the same; the TLS listener, with a cap of its own, lets
        # the phone in as well.
        assert served.status() == 200
        served.snapshot_arrives()
        clients.close_all(phone)
        assert served.status(secure=True) == 200
        served.snapshot_arrives(secure=True)
        # An address at its share is refused at once, as when nothing was full: the last of the
        # flood, whose connections have waited least and are given up last.
        at_its_share = clients.sources(7, first=3)[-1]
        assert refused_at_once(served.port, at_its_share)

        # The places come back as the flood leaves.
        clients.close_all(flood)
        deadline = time.monotonic() + LIMIT
        while refused_at_once(served.port, at_its_share):
            assert time.monotonic() < deadline, "the plain listener stayed full"
            time.sleep(0.05)  # the sessions notice the closes on their own
        assert served.status() == 200
        served.snapshot_arrives()


def fill_listener(port, per_listener, each, first, context=None):
    """Fills a listener with `each` connections an address from 127.0.0.<first> on (TLS ones
    with their handshake done when `context` is given); answers them."""
    held = []
    for source in clients.sources(-(-per_listener // each), first=first):
        for _ in range(min(each, per_listener - len(held))):
            connection = clients.connect_from(source, port)
            held.append(context.wrap_socket(connection) if context else connection)
    return held


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


FREE_WHEN_FULL = 80


def case_accepts_under_a_hard_limit_of_1024():
    """Under a hard limit of 1,024 descriptors both listeners full, with the connections given up
    for newcomers still ending, leave the companion the descriptors of its io threads and of the
    rest it holds: a newcomer is still accepted and decided at once, on both listeners."""
    clients.raise_own_descriptor_limit()
    limit = 1024

    def hard_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

    with Paired("hostile-hard-limit", hard_limit) as served:
        assert clients.open_files_limit(served.pid) == (limit, limit)
        io = clients.io_threads(served.pid)
        per_listener, share = clients.listener_caps(limit, io)
        tls = clients.insecure_context()
        held = fill_listener(served.port, per_listener, share, first=2)
        # TLS connections from addresses that never hold more handshakes than an address may
        # have in progress, however far the companion lags behind finishing them.
        held += fill_listener(served.secure, per_listener, clients.HANDSHAKES_PER_SOURCE,
                              first=40, context=tls)
        try:
            # Accepted after every connection of the fill, each in place of one given up: by
            # their answers every connection of the fill has been accepted and decided.
            assert served.status() == 200
            assert served.status(secure=True) == 200
            in_use = open_descriptors(served.pid)
            print(f"{io} io threads, {2 * per_listener} places: {in_use} descriptors open")
            # Full, it still has well over half of the 128 it keeps for what it opens besides its
            # connections (the connections given up for newcomers until they end, the camera
            # bridge and its readers, a configuration write, a lookup, the X display, a cable):
            # the io contexts' own did not eat into them.
            assert limit - in_use >= FREE_WHEN_FULL, in_use
            # An address at its share is refused at once (accepted, then closed): the last to
            # fill its share, whose connections are given up last.
            assert refused_at_once(served.port, clients.sources(8, first=2)[-1])
            # Newcomers from fresh addresses take the place of the connections that waited
            # longest, beyond what the listeners hold, until those have ended; the phone is
            # served on both listeners.
            for source in clients.sources(16, first=100):
                held.append(clients.connect_from(source, served.port))
            assert served.status() == 200
            assert served.status(secure=True) == 200
        finally:
            clients.close_all(held)
        text = served.companion.stderr.text()
        assert "Too many open files" not in text, text


def case_renewing_idle_addresses():
    """Eight addresses keep the plain listener full with idle connections, each opening a new
    one as soon as the companion closes or refuses one. A phone at another address is still
    answered, and the TLS listener is untouched."""
    clients.raise_own_descriptor_limit()
    with Paired("hostile-renewing", lowered_descriptor_limit) as served:
        placements = [(source, clients.PER_SOURCE) for source in clients.sources(8, first=20)]
        attack = clients.Renewing(served.port, placements)
        attack.start()
        try:
            assert attack.in_place.wait(LIMIT), "the flood never opened its connections"
            answered = served.answered(REQUESTS)
            served.snapshot_arrives()
            secure = served.answered(REQUESTS // 4, secure=True)
        finally:
            attack.stop()
        print(f"renewing idle flood: {answered}/{REQUESTS} plain, {secure}/{REQUESTS // 4} TLS "
              f"answered; the flood opened {attack.opened}, saw {attack.dropped} dropped")
        assert answered >= ANSWERED * REQUESTS, answered
        assert secure == REQUESTS // 4, secure
        # The flood was real: past their shares, and for each of the phone's connections, its
        # connections were dropped and renewed.
        assert attack.dropped >= REQUESTS, attack.dropped


def case_handshakes_from_one_address():
    """One address opens 64 connections to the TLS listener that send only a ClientHello (then
    64 that send nothing): it keeps its share of the handshakes in progress, the newest eight,
    and its older ones are dropped at once. Renewing them as they are dropped, it still leaves a
    phone at another address its TLS requests."""
    with Paired("hostile-handshakes") as served:
        hello = clients.client_hello()
        for opening in (hello, b""):
            held = clients.open_idle(served.secure, "127.0.0.2", clients.PER_SOURCE)
            for connection in filter(clients.is_open, held):
                if opening:
                    connection.sendall(opening)
            dropped = clients.PER_SOURCE - clients.HANDSHAKES_PER_SOURCE
            given_up, still_open = closes_seen(held, dropped)
            assert len(given_up) >= dropped, (opening[:1], len(given_up))
            # The oldest go first: the newest still hold their places (their handshake time
            # limit is ten seconds away).
            newest = held[-clients.HANDSHAKES_PER_SOURCE:]
            assert all(connection in still_open for connection in newest), opening[:1]
            clients.close_all(held)

            attack = clients.Renewing(served.secure, [("127.0.0.2", clients.PER_SOURCE)],
                                      opening)
            attack.start()
            try:
                assert attack.in_place.wait(LIMIT), "the flood never opened its connections"
                answered = served.answered(REQUESTS, secure=True)
            finally:
                attack.stop()
            print(f"{'ClientHello' if opening else 'silent'} flood from one address: "
                  f"{answered}/{REQUESTS} TLS answered; the flood opened {attack.opened}")
            assert answered >= ANSWERED * REQUESTS, answered
        assert served.status() == 200


# How long the junk flood goes on, and the 99th percentile the other phone's pings must keep. On
# a loaded machine under AddressSanitizer one stall of the observer's own process already passes
# 50 ms at the 99th percentile: there the bound only tells answered pings from a starved phone.
FLOOD_SECONDS = 10.0
PING_P99_MS = 50.0
PING_P99_SANITIZED_MS = 1000.0


def flood_beside_another_phone(name, payload, receive_buffer=None):
    """PHONE sends `payload` as fast as it can for ten seconds while TABLET, in another process,
    pings (reading through a `receive_buffer` when given). Both stay connected, the pings keep
    being answered quickly (within 50 ms at the 99th percentile, or a generous bound under the
    sanitizer; the figure is printed), the flood is read and dropped past a hundred bad messages
    a second, and it is logged once. Answers how many errors the other phone received."""
    with Paired(name, tablet=True) as served:
        results = multiprocessing.Queue()
        observer = multiprocessing.Process(
            target=clients.observe_pings,
            args=(served.port, TABLET, FLOOD_SECONDS + 2.0, results, receive_buffer))
        observer.start()
        try:
            served.companion.stderr.wait_for(lambda text: "websocket accepted" in text)
            sent, kept_open = clients.flood_junk(served.port, PHONE, FLOOD_SECONDS,
                                                 payload=payload)
            outcome = results.get(timeout=LIMIT)
        finally:
            observer.join(LIMIT)
            if observer.is_alive():
                observer.kill()
        latencies = outcome["latencies"]
        p99 = clients.percentile(latencies, 0.99) if latencies else None
        print(f"{payload.decode()}: {sent} sent; the other phone's {len(latencies)} pings: p99 "
              f"{p99} ms, max {max(latencies) if latencies else None} ms, {outcome['errors']} "
              f"errors received; ended: {outcome['ended']}")
        assert outcome["ended"] is None, outcome
        assert kept_open, "the flooding phone was closed"
        assert len(latencies) >= 100, len(latencies)
        assert p99 <= (PING_P99_SANITIZED_MS if harness.is_sanitized() else PING_P99_MS), p99
        # A flood: ten times what the companion answers in its seconds.
        assert sent > 100 * (FLOOD_SECONDS + 3) * 10, sent
        text = served.companion.stderr.text()
        assert text.count("bad messages within a second") == 1, text[-2000:]
        return outcome["errors"]


def case_junk_flood_spares_other_phones():
    """A paired phone sends {"type":"nope"} as fast as it can for ten seconds. The companion
    answers at most a hundred of them a second (the flood's own second included); see
    flood_beside_another_phone for the rest."""
    errors = flood_beside_another_phone("hostile-junk", b'{"type":"nope"}')
    assert errors <= 100 * (FLOOD_SECONDS + 3), errors


# A slow phone: its socket takes 16 KiB before the companion's writes to it wait.
SLOW_RECEIVE_BUFFER = 16 * 1024
# Fewer than this many of another phone's errors may reach a phone in a flood of ten seconds.
MOST_ERRORS_SEEN = 2000


def case_refused_press_flood_spares_other_phones():
    """A paired phone presses a button that does not exist as fast as it can for ten seconds.
    Every refusal goes to every phone, so the refused presses count against the sender's limit
    as junk does; a slow phone beside it sees fewer than 2,000 of the errors (see
    flood_beside_another_phone for the rest)."""
    errors = flood_beside_another_phone("hostile-refused-press",
                                        b'{"type":"button.invoke","buttonId":"nope"}',
                                        SLOW_RECEIVE_BUFFER)
    assert errors < MOST_ERRORS_SEEN, errors


def deck_file_state(path):
    """What tells a write of the deck file: its inode (a store replaces the file), size and
    modification time; None while there is none."""
    try:
        status = os.stat(path)
    except FileNotFoundError:
        return None
    return (status.st_ino, status.st_size, status.st_mtime_ns)


# One profile of two pages, the first active.
TWO_PAGES = {"activeProfileId": "work", "profiles": [
    {"id": "work", "name": "Work", "activePageId": "one", "pages": [
        {"id": "one", "name": "One", "columns": 4, "buttons": []},
        {"id": "two", "name": "Two", "columns": 4, "buttons": []}]}]}


def case_repeated_page_select_writes_nothing():
    """A phone selects the page that is already active thousands of times: the deck file is not
    written and no phone gets a patch. Selecting another page then does both, once."""
    with Paired("hostile-page-select", tablet=True, deck=TWO_PAGES) as served:
        deck_file = os.path.join(served.companion.config_dir, "deck-profiles.json")
        repeats = 5000

        async def session():
            phone = await connect(f"ws://127.0.0.1:{served.port}/ws?token={PHONE}")
            tablet = await connect(f"ws://127.0.0.1:{served.port}/ws?token={TABLET}")
            try:
                snapshot = (await receive_type(phone, "state.snapshot"))["state"]
                await receive_type(tablet, "state.snapshot")
                active = next(profile for profile in snapshot["profiles"]
                              if profile["id"] == snapshot["activeProfileId"])
                other = next(page["id"] for page in active["pages"]
                             if page["id"] != active["activePageId"])
                before = deck_file_state(deck_file)

                async def select_then_mark(page, times):
                    select = json.dumps({"type": "deck.page.select", "pageId": page})
                    for _ in range(times):
                        await phone.send(select)
                    # Messages are handled in order: the answer to this one comes after all.
                    await phone.send('{"type":"no.such.type"}')
                    patches = []
                    while True:
                        message = json.loads(await asyncio.wait_for(phone.recv(), LIMIT))
                        if message["type"] == "error":
                            break
                        if message["type"] == "state.patch" and "profiles" in message["state"]:
                            patches.append(message)
                    return patches

                assert await select_then_mark(active["activePageId"], repeats) == []
                assert deck_file_state(deck_file) == before, "the unchanged deck was written"
                # The tablet's next profiles patch is the one of the real change below.
                changed = await select_then_mark(other, 1)
                assert len(changed) == 1, changed
                patch = await receive_type(tablet, "state.patch")
                while "profiles" not in patch["state"]:
                    patch = await receive_type(tablet, "state.patch")
                assert patch == changed[0], (patch, changed[0])
                assert deck_file_state(deck_file) != before, "the changed deck was not written"
            finally:
                await phone.close()
                await tablet.close()

        run(session())


def case_nodelay():
    """Every accepted socket has TCP_NODELAY: plain, TLS with HTTP/1.1 and TLS with HTTP/2."""
    with Paired("hostile-nodelay") as served:
        plain = clients.connect_from("127.0.0.1", served.port)
        tls = clients.insecure_context().wrap_socket(
            clients.connect_from("127.0.0.1", served.secure))
        h2 = h2_connection(served.secure)
        for kind, connection in (("plain", plain), ("tls", tls), ("h2", h2)):
            # One exchange, so that the companion has surely accepted it (and done the TLS
            # handshake) before its descriptor is looked for.
            if kind == "h2":
                connection.sendall(PREFACE + frame(SETTINGS, 0, 0))
            else:
                connection.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            assert connection.recv(65536), kind
            option = clients.server_socket_option(served.pid, connection, socket.IPPROTO_TCP,
                                                  socket.TCP_NODELAY)
            assert option != 0, kind
            connection.close()


def answered_ping(tls, payload):
    """Sends a PING and reads until its answer; answers every frame read on the way."""
    tls.sendall(frame(PING, 0, 0, payload))
    received = b""
    while not any(kind == PING and body == payload
                  for kind, body in frame_types(received)):
        chunk = tls.recv(65536)
        assert chunk, frame_types(received)
        received += chunk
    return frame_types(received)


def case_window_update_flood():
    # WINDOW_UPDATEs that each open the connection window by one byte, written at once: with
    # the SETTINGS frame before them, under the budget of 1,000 control frames and over it.
    # Each batch is one TLS record that the companion reads whole (less than 16 KiB), so that
    # nothing it leaves unread turns its close into a reset.
    update = frame(WINDOW_UPDATE, 0, 0, (1).to_bytes(4, "big"))
    opening = PREFACE + frame(SETTINGS, 0, 0)
    with Paired("hostile-h2") as served:
        within = h2_connection(served.secure)
        within.sendall(opening + update * 900)
        frames = answered_ping(within, b"within!!")
        assert all(kind != GOAWAY for kind, _ in frames), frames

        flood = h2_connection(served.secure)
        flood.sendall(opening + update * 1200)
        frames = frame_types(read_until_closed(flood))
        goaways = [payload for kind, payload in frames if kind == GOAWAY]
        assert goaways, [kind for kind, _ in frames]
        assert int.from_bytes(goaways[0][4:8], "big") == ENHANCE_YOUR_CALM, goaways
        flood.close()

        # The connection within its budget is untouched, and new ones are served as ever.
        frames = answered_ping(within, b"after!!!")
        assert all(kind != GOAWAY for kind, _ in frames), frames
        within.close()
        result = subprocess.run(
            ["curl", "-sk", "--http2", "-o", "/dev/null", "-w", "%{http_version} %{http_code}",
             f"https://127.0.0.1:{served.secure}/pair"],
            capture_output=True, text=True, timeout=LIMIT)
        assert result.stdout == "2 200", result


def goaway_code(tls, limit=0.0):
    """The error code of the GOAWAY the companion ends `tls` with, read until it closes the
    connection or `limit` seconds have passed (without a limit: what it has sent by now); None
    when there is none by then."""
    reader = h2.FrameReader(tls)
    tls.settimeout(min(limit, 1.0) or None)
    if not limit:
        tls.setblocking(False)
    deadline = time.monotonic() + limit
    while True:
        try:
            chunk = tls.recv(65536)
        except socket.timeout:
            if time.monotonic() < deadline:
                continue
            break
        except (ssl.SSLWantReadError, BlockingIOError, ssl.SSLError, ConnectionResetError):
            break
        if not chunk:
            break
        reader.pending += chunk
    reader.read_pending()
    goaways = reader.of(GOAWAY)
    return int.from_bytes(goaways[0][3][4:8], "big") if goaways else None


def phone_times(paired, requests):
    """How long each of `requests` status requests of the phone took; a failed one counts as
    None."""
    times = []
    for _ in range(requests):
        began = time.monotonic()
        try:
            times.append(time.monotonic() - began if paired.status() == 200 else None)
        except OSError:
            times.append(None)
    return times


def amplify(port, stop, sent):
    """Connections that put a 4,000-byte field in the decoder's table and then send HEADERS of
    one-byte references to it, one after the other until `stop` is set; `sent` gets the bytes
    each connection sent and whether it was cut with ENHANCE_YOUR_CALM."""
    big = h2.literal_field("x-big", "b" * 4000, indexed=True)
    first = h2.request_block_for(f"127.0.0.1:{port}", "GET", "/pair", big)
    # Index 62 is the newest entry of the table: the big field.
    references = b"\xbe" * 15990
    while not stop.is_set():
        try:
            tls = h2.h2_connection(port, "127.0.0.70")
            opening = PREFACE + frame(SETTINGS, 0, 0) + h2.header_frames(1, first, True)
            attack = opening + h2.header_frames(3, references)
            tls.sendall(attack)
            code = goaway_code(tls, 10.0)
            tls.close()
        except (OSError, ssl.SSLError):
            continue  # reset while sending: the cut came first
        sent.append((len(attack), code))


def case_header_table_amplification():
    """HEADERS of one-byte references to a 4,000-byte field of the decoder's table: each such
    connection is cut with ENHANCE_YOUR_CALM as soon as the references pass the header list
    limit, and the phone's requests meanwhile are answered about as fast as before. The CPU the
    companion spent per MiB received is printed (the benchmark's business, not asserted)."""
    with Paired("hostile-hpack") as paired:
        before = phone_times(paired, REQUESTS)
        assert None not in before, before
        stop, sent = threading.Event(), []
        cpu = clients.cpu_seconds(paired.pid)
        attackers = [threading.Thread(target=amplify, args=(paired.secure, stop, sent),
                                      daemon=True) for _ in range(4)]
        for attacker in attackers:
            attacker.start()
        try:
            during = phone_times(paired, REQUESTS)
        finally:
            stop.set()
            for attacker in attackers:
                attacker.join(60)
        cpu = clients.cpu_seconds(paired.pid) - cpu
        received = sum(size for size, _ in sent) / (1024 * 1024)
        print(f"{len(sent)} connections, {received:.1f} MiB sent, companion CPU {cpu:.2f} s "
              f"({1000 * cpu / max(received, 1e-9):.0f} ms per MiB with the phone's requests); "
              f"phone median {clients.percentile(before, 0.5) * 1000:.1f} ms before, "
              f"{clients.percentile([t for t in during if t is not None], 0.5) * 1000:.1f} ms "
              "during")
        assert sent and all(code == ENHANCE_YOUR_CALM for _, code in sent), sent[:10]
        assert None not in during, during
        # Generous: a loaded machine under the sanitizer; without the bound the attack costs
        # the phone seconds per request.
        usual = clients.percentile(before, 0.5)
        assert clients.percentile(during, 0.5) < max(10 * usual, 0.5), (before, during)


def idle_limit_1024():
    resource.setrlimit(resource.RLIMIT_NOFILE, (1024, 1024))


def case_idle_http2_connections_give_way():
    """At a descriptor limit of 1,024, HTTP/2 connections from 8 addresses at their share (and a
    ninth with the rest) that made one request with a paired token and then only wait hold every
    place of the TLS listener; they
    wait at the gate like idle HTTP/1.1 connections, so the phone's new TLS connections take
    their places (those given up hear GOAWAY) and its requests are answered."""
    clients.raise_own_descriptor_limit()
    with Paired("hostile-idle-h2", preexec=idle_limit_1024) as paired:
        per_listener, share = clients.listener_caps(1024, clients.io_threads(paired.pid))
        status = h2.request_block_for(f"127.0.0.1:{paired.secure}", "GET",
                                      f"/device/status?token={PHONE}")
        opening = PREFACE + frame(SETTINGS, 0, 0) + h2.header_frames(1, status, True)
        # Eight addresses at their share, and a ninth with what an even split leaves over.
        counts = [share] * 8 + [per_listener - 8 * share]
        held = []
        for source, count in zip(clients.sources(9, first=40), counts):
            for _ in range(count):
                tls = h2.h2_connection(paired.secure, source)
                tls.sendall(opening)
                reader = h2.FrameReader(tls)
                while not reader.of(h2.HEADERS, 1):
                    assert reader.read(), "closed before its answer"
                tls.sendall(frame(PING, 0, 0, b"i'm idle"))
                held.append(tls)
        # The listener is full: one more connection from those addresses is refused at once.
        assert refused_at_once(paired.secure, clients.sources(1, first=40)[0])
        answered = paired.answered(REQUESTS, secure=True)
        codes = [goaway_code(tls) for tls in held]
        given_up = [code for code in codes if code is not None]
        print(f"{len(held)} idle HTTP/2 connections; the phone's TLS requests: {answered} of "
              f"{REQUESTS} answered; {len(given_up)} connections given up")
        assert answered >= REQUESTS * ANSWERED, answered
        assert given_up and set(given_up) == {0}, codes
        clients.close_all(held)


def upgrade_answer(port, host, origin, context=None):
    """The status and body of a websocket upgrade of the phone's token, and of GET "/pair" with
    the same Host and Origin."""
    headers = [f"Host: {host}"] + ([f"Origin: {origin}"] if origin is not None else [])
    upgrade = "\r\n".join([f"GET /ws?token={PHONE} HTTP/1.1", *headers, "Upgrade: websocket",
                           "Connection: Upgrade", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                           "Sec-WebSocket-Version: 13"]) + "\r\n\r\n"
    connection = clients.connect_from("127.0.0.1", port)
    if context is not None:
        connection = context.wrap_socket(connection)
    with connection:
        connection.sendall(upgrade.encode())
        received = b""
        while b"\r\n\r\n" not in received:
            chunk = connection.recv(65536)
            assert chunk, received
            received += chunk
        head, _, body = received.partition(b"\r\n\r\n")
        status = int(head.split()[1])
        if status != 101:
            # A refusal ends the connection: the body is all that is left.
            while chunk := connection.recv(65536):
                body += chunk
    route = clients.http_request(port, "/pair", headers=headers[1:], context=context,
                                 host=host)
    return (status, body), (route[0], route[2] if route[0] == 403 else None)


def case_foreign_origin_upgrade():
    with Paired("hostile-origin") as served:
        plain_host, secure_host = f"127.0.0.1:{served.port}", f"127.0.0.1:{served.secure}"
        tls = clients.insecure_context()
        forbidden = (403, b"")
        cases = [
            # (listener, Host, Origin, the upgrade's answer, the route's answer)
            ("plain", plain_host, None, 101, 200),
            ("plain", plain_host, f"http://{plain_host}", 101, 200),
            ("plain", plain_host, "http://evil.example", 403, 403),
            ("plain", plain_host, "null", 403, 403),
            ("plain", plain_host, "tessarix://localhost", 101, 200),  # the desktop window
            # Without an Origin the token alone decides the upgrade, whatever the Host names.
            ("plain", "example.com", None, 101, 403),
            ("plain", f"100.64.1.1:{served.port}", None, 101, 403),
            # A page of another site, also under a name that leads here (DNS rebinding).
            ("plain", "example.com", "http://example.com", 403, 403),
            ("tls", secure_host, "http://evil.example", 403, 403),
            ("tls", secure_host, f"http://{secure_host}", 101, 200),
            # The TLS listener's own origin, as clients derive it from the wss:// URL.
            ("tls", secure_host, f"https://{secure_host}", 101, 403),
            # The URL a native websocket library opened, sent as its Origin: either form, on
            # either listener, for the Host the request names; never an origin of the routes.
            ("plain", plain_host, f"ws://{plain_host}", 101, 403),
            ("plain", plain_host, f"wss://{plain_host}", 101, 403),
            ("plain", f"100.64.1.1:{served.port}", f"ws://100.64.1.1:{served.port}", 101, 403),
            ("tls", secure_host, f"wss://{secure_host}", 101, 403),
            ("tls", secure_host, f"ws://{secure_host}", 101, 403),
            ("plain", plain_host, f"ws://127.0.0.1:{served.secure}", 403, 403),
            ("plain", plain_host, "ws://evil.example", 403, 403),
            ("tls", secure_host, "wss://evil.example", 403, 403),
            ("tls", secure_host, "https://evil.example", 403, 403),
        ]
        for listener, host, origin, upgrade_status, route_status in cases:
            port, context = (served.secure, tls) if listener == "tls" else (served.port, None)
            upgrade, route = upgrade_answer(port, host, origin, context)
            label = (listener, host, origin, upgrade, route)
            assert upgrade[0] == upgrade_status and route[0] == route_status, label
            # Refused exactly like the routes: 403 with an empty body.
            if upgrade_status == 403:
                assert upgrade == forbidden and route == forbidden, label
        # A real websocket client that sends its URL as the Origin is served; one that sends a
        # foreign page's origin is refused before its handshake completes.
        plain_url = f"ws://{plain_host}/ws?token={PHONE}"
        secure_url = f"wss://{secure_host}/ws?token={PHONE}"
        for url, origin, admitted in [
                (plain_url, f"ws://{plain_host}", True),
                (secure_url, f"wss://{secure_host}", True),
                (plain_url, "http://evil.example", False),
                (secure_url, "https://evil.example", False)]:
            assert library_client_admitted(url, origin) == admitted, (url, origin)
        # Refused before the token is looked at: no websocket log line for them.
        text = served.companion.stderr.text()
        assert "websocket rejected" not in text, text
        assert text.count("[quillmarsh] websocket accepted") == 9, text


def library_client_admitted(url, origin):
    """Whether the websockets library, sending `origin`, gets its snapshot (True) or is refused
    with 403 (False)."""
    async def session():
        try:
            client = await connect(url, origin=origin)
        except websockets.InvalidStatusCode as refused:
            assert refused.status_code == 403, refused
            return False
        try:
            await receive_type(client, "state.snapshot")
            return True
        finally:
            await client.close()

    return asyncio.run(asyncio.wait_for(session(), LIMIT))


def falls_to(pid, bound_kib):
    """Waits (at most LIMIT) for the resident memory to fall to the bound; answers the last
    reading."""
    deadline = time.monotonic() + LIMIT
    while True:
        rss = clients.rss_kib(pid)
        if rss <= bound_kib or time.monotonic() > deadline:
            return rss
        time.sleep(0.2)  # reading /proc, not waiting for a time to pass


# What a burst may leave resident once its connections have closed.
LEFT_AFTER_BURST_KIB = 16 * 1024


# What each connection of the body burst sends of its body; the companion has read it before the
# resident memory is read.
HELD = 64 * 1024


def case_memory_after_burst():
    measuring = harness.memory_measuring_binary()
    clients.raise_own_descriptor_limit()
    with Paired("hostile-memory", program=measuring) as served:
        body = 2 * 1024 * 1024 - 1
        # A first small burst, so that what is made once (thread caches, TLS state) is counted
        # in the base line and not as left over.
        warm, _ = clients.hold_partial_bodies(served.port, [("127.0.0.2", 32)], body, HELD)
        clients.wait_until_read(served.port, LIMIT)
        clients.close_all(warm)
        assert served.status() == 200
        base = clients.rss_kib(served.pid)

        # 640 connections from ten addresses, each holding a part of an announced 2 MiB body.
        placements = [(source, clients.PER_SOURCE) for source in clients.sources(10, first=10)]
        bursts = [
            ("partial 2 MiB bodies",
             lambda: clients.hold_partial_bodies(served.port, placements, body, HELD)[0]),
            ("ClientHellos",
             lambda: [connection for source, count in placements
                      for connection in clients.hold_client_hellos(served.secure, source, count)]),
        ]
        for name, burst in bursts:
            held = burst()
            # A companion may also stop reading what it will not buffer: the wait has a limit.
            clients.wait_until_read(served.port, LIMIT)
            clients.wait_until_read(served.secure, LIMIT)
            assert served.status() == 200
            during = clients.rss_kib(served.pid)
            clients.close_all(held)
            if not measuring:
                continue
            after = falls_to(served.pid, base + LEFT_AFTER_BURST_KIB)
            print(f"{name}: {len(held)} connections, resident {base // 1024} MiB before, "
                  f"{during // 1024} MiB during, {after // 1024} MiB after")
            assert after <= base + LEFT_AFTER_BURST_KIB, (name, base, during, after)


if __name__ == "__main__":
    harness.run_cases(globals(), "hostile_connections_test.py")
