#!/usr/bin/python3
"""`tessarix --headless` against hostile clients on loopback: PIN guesses from many source
addresses (127.0.0.2, 127.0.0.3, ...; the whole of 127/8 is loopback inside the test namespace),
a locked-out address that outlives more than a table's worth of other addresses, a discovery
probe flood from one source, the configuration and key folders under an open umask, FIFOs, links
and an oversized file in the stores' places, and a trackpad datagram flood against a companion
without an X display. Every assertion is on counts
and memory, never on how long something took.

Usage: hostile_pairing_test.py <case>; ctest runs one process per case.
"""

import http.client
import json
import os
import re
import socket
import stat
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import companion_harness as harness  # noqa: E402

PIN_LINE = re.compile(r"  Pairing PIN:  ([1-9][0-9]{5})")
PAGE_PIN = re.compile(rb'id="pin">([1-9][0-9]{5})<')
# The failed confirmations one pairing session takes from every address together.
SESSION_BUDGET = 20
# Failures after which one address is locked out, and the addresses the table remembers.
ADDRESS_LIMIT = 5
ATTEMPT_RECORDS = 1024
CLOSED_LOG = ("[quillmarsh] pairing session closed after 20 failed confirmations; "
              "start pairing again to pair a device")

PROBE = b"TESSARIX_DISCOVER_V1"
DISCOVERY_BURST = 8
DISCOVERY_INTERVAL = 0.5


def loopback(k):
    """The k-th loopback address from 127.0.0.2 on, never 127.0.0.1 (the test's own requests)."""
    k += 2
    return f"127.{(k >> 16) & 0xFF}.{(k >> 8) & 0xFF}.{k & 0xFF}"


def request(port, method, path, body=None, source="127.0.0.1"):
    """One request from the given source address; answers (status, body bytes)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=20,
                                            source_address=(source, 0))
    try:
        headers = {"Content-Type": "application/json"} if body is not None else {}
        connection.request(method, path, body=body, headers=headers)
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def confirm(port, pin, source):
    status, body = request(port, "POST", "/pair/confirm", json.dumps({"pin": pin}), source)
    return status, json.loads(body)


def wrong(pin):
    return "111111" if pin != "111111" else "222222"


def new_session_pin(port):
    """The landing page, asked from the computer itself, opens a session when none is held."""
    status, page = request(port, "GET", "/web")
    assert status == 200, status
    return PAGE_PIN.search(page).group(1).decode()


# One row per way of spreading the guesses over addresses: wrong PINs from each address in turn,
# more of them than the budget allows.
BRUTE_FORCE_ROWS = [
    # (name, guesses from each address, addresses)
    ("one_each_from_200", 1, 200),
    ("four_each_from_50", 4, 50),
    ("five_each_locks_every_address", 5, 40),
]


def case_rotating_addresses():
    with harness.ServedCompanion("hostile-rotating") as served:
        port = served.port
        pin = PIN_LINE.search(served.companion.stdout.text()).group(1)
        next_address = 0
        for name, per_address, addresses in BRUTE_FORCE_ROWS:
            statuses = []
            for _ in range(addresses):
                source = loopback(next_address)
                next_address += 1
                statuses += [confirm(port, wrong(pin), source)[0] for _ in range(per_address)]
            # Exactly the budget is judged against the PIN; every later guess finds the session
            # closed, and so does the right PIN from an address never seen.
            assert statuses[:SESSION_BUDGET] == [401] * SESSION_BUDGET, (name, statuses)
            assert set(statuses[SESSION_BUDGET:]) == {423}, (name, statuses)
            print(f"{name}: {statuses.count(401)} of {len(statuses)} guesses judged")
            assert confirm(port, pin, loopback(next_address)) == (423, {"error": "pairing_closed"})
            next_address += 1
            status, body = request(port, "GET", "/pair")
            assert status == 423 and json.loads(body) == {"error": "pairing_closed"}, body
            pin = new_session_pin(port)
        text = served.companion.stderr.wait_for(
            lambda t: t.count(CLOSED_LOG) == len(BRUTE_FORCE_ROWS))
        assert text.count(CLOSED_LOG) == len(BRUTE_FORCE_ROWS), text
        # The last session, opened by the desktop, pairs with its PIN.
        status, body = confirm(port, pin, loopback(next_address))
        assert status == 200 and len(body["token"]) == 64, body


def case_locked_address_survives_rotation():
    with harness.ServedCompanion("hostile-locked") as served:
        port = served.port
        pin = PIN_LINE.search(served.companion.stdout.text()).group(1)
        locked = loopback(0)
        assert [confirm(port, wrong(pin), locked)[0] for _ in range(ADDRESS_LIMIT)] == [401] * 5
        status, body = confirm(port, pin, locked)
        assert status == 429 and body["error"] == "too_many_attempts", body

        # More than a table's worth of other addresses, one wrong PIN each, a new session opened
        # whenever a budget is spent.
        spent = ADDRESS_LIMIT
        for k in range(1, ATTEMPT_RECORDS + 100):
            if spent == SESSION_BUDGET:
                pin = new_session_pin(port)
                spent = 0
            assert confirm(port, wrong(pin), loopback(k))[0] == 401, k
            spent += 1

        # The locked-out address was never forgotten: even the right PIN of the open session
        # is refused, and that refusal costs the session nothing.
        if spent == SESSION_BUDGET:
            pin = new_session_pin(port)
        status, body = confirm(port, pin, locked)
        assert status == 429 and body["error"] == "too_many_attempts", body
        assert 0 < body["retryAfterSeconds"] <= 301, body
        status, body = confirm(port, pin, loopback(ATTEMPT_RECORDS + 200))
        assert status == 200, body


def probe_socket(source):
    client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    client.bind((source, 0))
    return client


def replies_within(client, quiet):
    """Counts the replies until none has come for `quiet` seconds."""
    client.settimeout(quiet)
    count = 0
    while True:
        try:
            client.recvfrom(4096)
            count += 1
        except socket.timeout:
            return count


def case_discovery_reply_limit():
    with harness.ServedCompanion("hostile-discovery") as served:
        target = ("127.0.0.1", served.port + 2)
        # The responder binds after the TCP listeners: a first phone probes until it is heard.
        with probe_socket(loopback(0)) as first:
            first.settimeout(1.0)
            for _attempt in range(30):
                first.sendto(PROBE, target)
                try:
                    first.recvfrom(4096)
                    break
                except socket.timeout:
                    continue
            else:
                raise AssertionError("the discovery responder never answered")

        rounds, per_round = 10, 50
        flood_count = rounds * per_round
        with probe_socket(loopback(1)) as flood, probe_socket(loopback(2)) as phone:
            started = time.monotonic()
            for round_number in range(rounds):
                for _ in range(per_round):
                    flood.sendto(PROBE, target)
                # A phone's few probes, sent amid the flood, are each answered.
                if round_number % 4 == 0:
                    phone.sendto(PROBE, target)
                # Short pauses keep the probes within the responder's receive buffer, so every
                # one of them is judged rather than dropped by the kernel, also when a loaded
                # machine (and the sanitizers) slow the responder down.
                time.sleep(0.03)
            answered_phone = replies_within(phone, 2.0)
            answered_flood = replies_within(flood, 2.0)
            elapsed = time.monotonic() - started
        print(f"{answered_flood} replies to {flood_count} flood probes; phone {answered_phone} of 3")
        assert answered_phone == 3, answered_phone
        # The flood gets its burst and then one reply per interval of the time it took at most:
        # far fewer reply bytes than probe bytes.
        allowed = DISCOVERY_BURST + int(elapsed / DISCOVERY_INTERVAL) + 1
        assert DISCOVERY_BURST <= answered_flood <= allowed, (answered_flood, allowed)
        reply_size = len(b"TESSARIX_HERE_V1\n") + 100
        assert answered_flood * reply_size < flood_count * len(PROBE), answered_flood


def mode_of(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def case_private_folders():
    # Under an open umask everything the program makes is still its owner's alone: the folders
    # holding credentials, every folder it makes on the way to them, and the files in them.
    root = harness.new_folder("hostile-folders")
    os.umask(0)
    config = os.path.join(root, "outer", "config")
    data = os.path.join(root, "data")
    companion = harness.start_serving_companion(config, data)
    try:
        pin = PIN_LINE.search(companion.stdout.text()).group(1)
        # A pairing stores a protected token, which makes the data-protection key and its folder.
        status, body = confirm(companion.port, pin, loopback(0))
        assert status == 200, body
        assert os.path.exists(os.path.join(config, "paired-devices.json"))
        key_folder = os.path.join(data, "tessarix")
        assert os.path.exists(os.path.join(key_folder, "data-protection.key"))
        folders = (os.path.join(root, "outer"), config, data, key_folder)
        files = (os.path.join(config, "desktop-id"), os.path.join(config, "paired-devices.json"),
                 os.path.join(key_folder, "data-protection.key"))
        modes = {path: mode_of(path) for path in folders + files}
        assert modes == {**{path: 0o700 for path in folders}, **{path: 0o600 for path in files}}, \
            modes
        assert companion.stop() == 0
        harness.assert_clean_stderr(companion.stderr.text())
    finally:
        companion.kill()


def case_leftover_temporaries():
    # What writes of an earlier run left unfinished (the program's own temporary names in its own
    # folders) is gone once the program has started, and the key's the first time it is needed;
    # everything else stays, and the stores still load.
    root = harness.new_folder("hostile-leftovers")
    config = os.path.join(root, "config")
    icons = os.path.join(config, "deck-icons")
    key_folder = os.path.join(root, "data", "tessarix")
    for folder in (icons, key_folder):
        os.makedirs(folder, mode=0o700)
    leftovers = [os.path.join(config, "paired-devices.3f0c8a52-6a7e-4d7b-9c1e-2b5d4f6a8e90.tmp"),
                 os.path.join(icons, "icon-1.0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d.tmp"),
                 os.path.join(key_folder, "data-protection.key.00112233445566ff.tmp")]
    kept = [os.path.join(config, "notes.tmp"),
            os.path.join(config, "paired-devices.3F0C8A52-6A7E-4D7B-9C1E-2B5D4F6A8E90.tmp"),
            os.path.join(key_folder, "data-protection.key.tmp")]
    for path in leftovers + kept:
        with open(path, "w") as file:
            file.write("{")
    # A link with the name of a leftover is not followed, nor removed.
    target = os.path.join(root, "target")
    with open(target, "w") as file:
        file.write("not to be touched")
    link = os.path.join(config, "deck-profiles.5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d.tmp")
    os.symlink(target, link)
    kept.append(link)
    if os.getuid() == 0:
        stranger = os.path.join(config, "desktop-id.9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d.tmp")
        with open(stranger, "w") as file:
            file.write("theirs")
        os.chown(stranger, 65534, 65534)
        kept.append(stranger)

    companion = harness.start_serving_companion(config, os.path.join(root, "data"))
    try:
        assert os.path.exists(os.path.join(config, "desktop-id"))
        assert [path for path in leftovers[:2] if os.path.lexists(path)] == []
        pin = PIN_LINE.search(companion.stdout.text()).group(1)
        status, body = confirm(companion.port, pin, loopback(0))
        assert status == 200, body
        assert not os.path.lexists(leftovers[2])
        assert [path for path in kept if not os.path.lexists(path)] == []
        with open(target) as file:
            assert file.read() == "not to be touched"
        assert companion.stop() == 0
        harness.assert_clean_stderr(companion.stderr.text())
    finally:
        companion.kill()


def rss_kib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS line")


def case_headless_injector_memory():
    measuring = harness.memory_measuring_binary()
    # Without a display the injector only records; what it keeps must not grow with the input.
    os.environ.pop("DISPLAY", None)
    from sessions_test import PHONE, Session  # noqa: E402  (imports websockets)

    def qmt2_click(token, seq):
        # Kind 4, a click of the left button: two inputs reach the injector for each datagram
        # (moves are gathered into glides first, so they would reach it far less often).
        data = token.encode()
        return b"QMT2" + bytes([1, 4]) + struct.pack("<QffBBB", seq, 0.0, 0.0, 1, 0,
                                                      len(data)) + data

    session = Session("hostile-injector", program=measuring)
    try:
        pid = session.companion.process.pid
        lane = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        lane.bind(("127.0.0.1", 0))
        address = ("127.0.0.1", session.port + 1)
        lane.settimeout(1.0)
        for _attempt in range(60):
            lane.sendto(qmt2_click(PHONE, 1), address)
            try:
                assert lane.recvfrom(64)[0] == b"QMTA"
                break
            except socket.timeout:
                continue
        else:
            raise AssertionError("the plain lane never answered")

        def send_clicks(first, count):
            """Sends `count` clicks in rounds that wait for their acknowledgements, so the lane
            takes them all instead of dropping them at a full socket buffer."""
            acknowledged = 0
            for start in range(first, first + count, 200):
                for seq in range(start, start + 200):
                    lane.sendto(qmt2_click(PHONE, seq), address)
                lane.settimeout(5.0)
                for _ in range(200):
                    try:
                        lane.recvfrom(64)
                        acknowledged += 1
                    except socket.timeout:
                        break
            return acknowledged

        # Warm up past the recorder's window, so what stays afterwards is the steady state.
        assert send_clicks(2, 20_000) > 10_000
        settled = rss_kib(pid)
        acknowledged = send_clicks(20_002, 200_000)
        grown = rss_kib(pid) - settled
        assert acknowledged > 100_000, acknowledged
        # Recording every input would keep tens of bytes each, over ten MiB for this many.
        print(f"RSS {settled} KiB after the warm-up, {grown:+} KiB after {acknowledged} more clicks")
        if measuring:
            assert grown < 4096, (grown, acknowledged)
        lane.close()
        # The injector is made at the first input; it had to be the recording one.
        text = session.companion.stderr.wait_for(lambda t: "input injection: " in t)
        assert "input injection: recording only" in text and "XTest" not in text, text
    finally:
        session.finish()


# What the configuration folder may hold in a store's place. A FIFO without a writer held the
# start for ever; a link had its target written.
def make_fifo(path, _outside):
    os.mkfifo(path, 0o600)


def make_link(path, outside):
    os.symlink(outside, path)


FOLDER_FILE_ROWS = [
    # (name, how it is made, whether a pairing keeps it aside as an unreadable store)
    ("paired-devices.json", make_fifo, True),
    ("desktop-id", make_fifo, False),
    ("desktop-id", make_link, False),
]
NOT_READ = " is not read: "


def kept_aside(config, name):
    return [entry for entry in os.listdir(config) if entry.startswith(name + ".corrupt-")]


def pair_and_check_the_store(companion, config):
    """Pairs a phone, which saves the registry: a regular paired-devices.json that holds it."""
    pin = PIN_LINE.search(companion.stdout.text()).group(1)
    status, body = confirm(companion.port, pin, loopback(0))
    assert status == 200, body
    stored = os.path.join(config, "paired-devices.json")
    assert stat.S_ISREG(os.lstat(stored).st_mode)
    with open(stored) as file:
        assert len(json.load(file)) == 1


def case_fifo_and_link_in_the_folder():
    for name, make, kept in FOLDER_FILE_ROWS:
        root = harness.new_folder("folder-files")
        config = os.path.join(root, "config")
        os.makedirs(config, mode=0o700)
        outside = os.path.join(root, "elsewhere")
        with open(outside, "w") as file:
            file.write("not to be touched")
        path = os.path.join(config, name)
        make(path, outside)
        # The start completes: the listeners accept within the harness's start limit.
        companion = harness.start_serving_companion(config, os.path.join(root, "data"))
        try:
            pair_and_check_the_store(companion, config)
            if kept:
                assert [stat.S_ISFIFO(os.lstat(os.path.join(config, entry)).st_mode)
                        for entry in kept_aside(config, name)] == [True], os.listdir(config)
            else:
                # desktop-id is replaced whole by a regular file with the identifier.
                assert stat.S_ISREG(os.lstat(path).st_mode), (name, make.__name__)
                with open(path) as file:
                    assert re.fullmatch(r"[0-9a-f]{32}", file.read())
            with open(outside) as file:
                assert file.read() == "not to be touched", (name, make.__name__)
            assert companion.stop() == 0
            text = companion.stderr.text()
            harness.assert_clean_stderr(text)
            if make is make_fifo:
                assert f"{path}{NOT_READ}not a regular file" in text, text
        finally:
            companion.kill()


# Sparse: the disk holds none of it, a read of it whole would take a gigabyte of memory.
OVERSIZED_STORE_BYTES = 1 << 30
# What a start may take at most: a companion at rest takes a few tens of MiB.
OVERSIZED_START_RSS_KIB = 100 * 1024


def case_oversized_store():
    measuring = harness.memory_measuring_binary()
    root = harness.new_folder("oversized-store")
    config = os.path.join(root, "config")
    os.makedirs(config, mode=0o700)
    stored = os.path.join(config, "paired-devices.json")
    with open(stored, "wb") as file:
        file.truncate(OVERSIZED_STORE_BYTES)
    companion = harness.start_serving_companion(config, os.path.join(root, "data"),
                                                program=measuring)
    try:
        with open(f"/proc/{companion.process.pid}/status", encoding="ascii") as status:
            peak = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
        print(f"peak RSS at start beside a {OVERSIZED_STORE_BYTES >> 20} MiB store: {peak} KiB")
        if measuring:
            assert peak < OVERSIZED_START_RSS_KIB, peak
        pair_and_check_the_store(companion, config)
        # What the user had is kept aside whole, not read and not lost.
        [aside] = kept_aside(config, "paired-devices.json")
        assert os.stat(os.path.join(config, aside)).st_size == OVERSIZED_STORE_BYTES
        assert companion.stop() == 0
        text = companion.stderr.text()
        harness.assert_clean_stderr(text)
        assert f"{stored}{NOT_READ}larger than its size limit" in text, text
        assert "kept unreadable paired-devices.json as " + aside in text, text
    finally:
        companion.kill()


if __name__ == "__main__":
    harness.run_cases(globals(), "hostile_pairing_test.py")
