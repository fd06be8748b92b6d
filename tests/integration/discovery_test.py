#!/usr/bin/python3
"""The LAN discovery responder of `tessarix --headless` on UDP P+2 with a real datagram client:
the reply bytes to the exact probe, silence for anything else (an oversized datagram included,
after which the lane still answers), and the periodic broadcast.

Usage: discovery_test.py <case>; ctest runs one process per case.
"""

import os
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import companion_harness as harness  # noqa: E402

PROBE = b"TESSARIX_DISCOVER_V1"
# Long enough for several 750 ms broadcasts to pass without a reply that should have come.
SILENCE = 2.0


def start(name):
    root = harness.new_folder(name)
    return harness.start_serving_companion(os.path.join(root, "config"),
                                           os.path.join(root, "data")), root


def expected_reply(root, port):
    with open(os.path.join(root, "config", "desktop-id"), encoding="utf-8") as file:
        desktop_id = file.read().strip()
    return f"TESSARIX_HERE_V1\n{desktop_id}\nTessarix Desktop\n{port}".encode()


def probe_socket():
    client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    client.bind(("127.0.0.1", 0))
    return client


def finish(companion):
    assert companion.stop() == 0
    harness.assert_clean_stderr(companion.stderr.text())


def case_probe_reply():
    companion, root = start("discovery-probe")
    try:
        target = ("127.0.0.1", companion.port + 2)
        with probe_socket() as client:
            # Not the probe: a changed byte, a trailing line feed (21 bytes), nothing at all,
            # and a datagram longer than the responder reads.
            for datagram in (b"TESSARIX_DISCOVER_V2", PROBE + b"\n", b"", b"x" * 4000):
                client.sendto(datagram, target)
            client.settimeout(SILENCE)
            try:
                answer = client.recvfrom(4096)
                raise AssertionError(f"a datagram that is no probe was answered: {answer!r}")
            except socket.timeout:
                pass
            client.sendto(PROBE, target)
            client.settimeout(20)
            reply, sender = client.recvfrom(4096)
        assert sender == target, sender
        assert reply == expected_reply(root, companion.port), reply
        assert reply.count(b"\n") == 3
        finish(companion)
    finally:
        companion.kill()


def case_broadcast():
    # The namespace has no route, so a broadcast would go nowhere; a default route over loopback
    # (inside this case's own namespace only) lets a packet socket on "lo" see what is sent.
    assert os.environ.get("TESSARIX_OWN_NETNS") == str(os.getpid())
    subprocess.run(["ip", "route", "replace", "default", "dev", "lo"], check=True)
    capture = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0800))
    capture.bind(("lo", 0))
    companion, root = start("discovery-broadcast")
    try:
        port = companion.port + 2
        capture.settimeout(20)
        arrivals = []
        while len(arrivals) < 3:
            packet = capture.recv(65536)
            header = (packet[0] & 0x0F) * 4
            if packet[9] != socket.IPPROTO_UDP or packet[16:20] != b"\xff\xff\xff\xff":
                continue
            if struct.unpack("!H", packet[header + 2:header + 4])[0] != port:
                continue
            arrivals.append((time.monotonic(), packet[header + 8:]))
        for _, payload in arrivals:
            assert payload == expected_reply(root, companion.port), payload
        # Three ticks of 750 ms span about 1.5 s: a responder that floods would be far quicker.
        assert arrivals[2][0] - arrivals[0][0] > 1.0, arrivals
        finish(companion)
    finally:
        capture.close()
        companion.kill()


if __name__ == "__main__":
    # The broadcast case changes the namespace's routes: no other case may see them.
    harness.ensure_own_network()
    harness.run_cases(globals(), "discovery_test.py")
