#!/usr/bin/python3
"""Reproduces three attacks on a real `tessarix --headless` and prints, as one JSON line each,
what a legitimate client got meanwhile: the figures to compare two builds by.

  tls_one_address [silent]   one address keeps 64 connections to the TLS listener that sent only
                             a ClientHello (with "silent": nothing), reopening each one the
                             companion drops; a phone at another address makes a TLS request
                             every 0.5 s for 40 s.
  plain_share [ADDRESSES]    ADDRESSES (8) addresses keep 64 idle connections each to the plain
                             listener of a companion limited to 1,024 descriptors, reopening
                             each one the companion closes; a phone at another address makes a
                             plain request every 0.5 s for 40 s.
  junk_flood [SECONDS]       a paired phone sends {"type":"nope"} as fast as it can for SECONDS
                             (10); a second phone, in another process, pings its own websocket
                             every 20 ms meanwhile.

Run it in a private network namespace, with TESSARIX_BINARY naming the program:
  TESSARIX_BINARY=build/asan/src/main/tessarix scripts/netns-run /usr/bin/python3 \\
      tools/hostile_floods.py junk_flood
The clients are those of tests/hostile_clients.py. Every loop is bounded, and the companion is
stopped by its own PID.
"""

import json
import multiprocessing
import os
import resource
import ssl
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))

import companion_harness as harness  # noqa: E402
import hostile_clients as clients  # noqa: E402

PHONE = "a" * 64
TABLET = "b" * 64
ATTACKER = "127.0.0.9"


def start_companion(name, descriptors=None):
    root = harness.new_folder(name)
    config = os.path.join(root, "config")
    os.makedirs(config)
    devices = [{"token": token, "device": {"id": "id-" + token[:8], "name": name,
                                            "platform": "android",
                                            "pairedAt": "2024-01-01T00:00:00.000Z"}}
               for token, name in ((PHONE, "Phone"), (TABLET, "Tablet"))]
    with open(os.path.join(config, "paired-devices.json"), "w") as file:
        json.dump(devices, file)

    def limit():
        if descriptors:
            resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))

    return harness.start_serving_companion(config, os.path.join(root, "data"), limit)


def poll_phone(port, context, seconds=40.0, every=0.5, timeout=5.0):
    """The phone's requests from 127.0.0.1 at its own pace: answers (answered with 200, made)."""
    answered = made = 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        started = time.monotonic()
        made += 1
        try:
            status = clients.http_request(port, f"/device/status?token={PHONE}",
                                          context=context, timeout=timeout)[0]
            answered += status == 200
        except (OSError, ssl.SSLError):
            pass
        time.sleep(max(0.0, every - (time.monotonic() - started)))
    return answered, made


def attack_and_poll(name, companion, secure, placements, opening):
    """Renews the flood on one listener while the phone polls it, then polls the other listener
    for 5 s, and prints the figures."""
    listeners = [(companion.port, None), (companion.port + 3, clients.insecure_context())]
    attacked, other = listeners[::-1] if secure else listeners
    attack = clients.Renewing(attacked[0], placements, opening)
    attack.start()
    attack.in_place.wait(120)
    answered, made = poll_phone(*attacked)
    attack.stop()
    after = poll_phone(*other, seconds=5.0)
    print(json.dumps({"attack": name, "answered": answered, "made": made,
                      "attacker_opened": attack.opened, "attacker_dropped": attack.dropped,
                      "other_listener_after": "%d/%d" % after, "load": os.getloadavg()[0]}))


def case_tls_one_address(*options):
    silent = "silent" in options
    companion = start_companion("flood-tls-one")
    try:
        opening = b"" if silent else clients.client_hello()
        attack_and_poll("tls_one_address" + (" silent" if silent else ""), companion, True,
                        [(ATTACKER, 64)], opening)
    finally:
        companion.kill()


def case_plain_share(addresses="8"):
    clients.raise_own_descriptor_limit()
    companion = start_companion("flood-plain-share", descriptors=1024)
    try:
        placements = [(source, 64) for source in clients.sources(int(addresses), first=20)]
        attack_and_poll(f"plain_share {addresses} addresses", companion, False, placements, b"")
    finally:
        companion.kill()


def case_junk_flood(seconds="10"):
    seconds = float(seconds)
    companion = start_companion("flood-junk")
    try:
        results = multiprocessing.Queue()
        observer = multiprocessing.Process(
            target=clients.observe_pings, args=(companion.port, TABLET, seconds + 2, results))
        observer.start()
        companion.stderr.wait_for(lambda text: "websocket accepted" in text)
        sent, kept_open = clients.flood_junk(companion.port, PHONE, seconds)
        outcome = results.get(timeout=120)
        observer.join(30)
        latencies = outcome["latencies"]
        print(json.dumps({
            "attack": "junk_flood", "junk_sent": sent, "flooder_kept_open": kept_open,
            "pings": len(latencies),
            "p50_ms": round(statistics.median(latencies), 2) if latencies else None,
            "p99_ms": round(clients.percentile(latencies, 0.99), 2) if latencies else None,
            "max_ms": round(max(latencies), 2) if latencies else None,
            "observer_ended": outcome["ended"], "observer_errors": outcome["errors"],
            "limit_lines": companion.stderr.text().count("bad messages within a second"),
            "load": os.getloadavg()[0]}))
    finally:
        companion.kill()


if __name__ == "__main__":
    cases = {name[len("case_"):]: function for name, function in globals().items()
             if name.startswith("case_")}
    if len(sys.argv) < 2 or sys.argv[1] not in cases:
        sys.exit("usage: hostile_floods.py {" + ",".join(sorted(cases)) + "} [options]")
    cases[sys.argv[1]](*sys.argv[2:])
