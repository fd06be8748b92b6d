"""The measurements of bench/hostile.sh against a running companion: its threads and resident
memory while idle, the CPU its body reading
costs, its resident memory under floods of held bodies and ClientHellos and after them, its
status latency during a flood of idle connections, its request latency over TLS, and the CPU
that HTTP/2 header lists of references to a large table field cost, each
printed beside the figure measured before the connection limits.
Usage: hostile_load.py PORT TOKEN PID
"""

import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "integration"))

import hostile_clients as clients  # noqa: E402
import http2_test as h2  # noqa: E402

MIB = 1024 * 1024
BODY = 2 * MIB - 1


def line(name, value, before):
    print(f"{name:<58} {value:>22}   (before: {before})", flush=True)


def spread(total):
    """`total` connections as (source, count) pairs, each source under its cap."""
    counts = [clients.PER_SOURCE] * (total // clients.PER_SOURCE)
    if total % clients.PER_SOURCE:
        counts.append(total % clients.PER_SOURCE)
    return list(zip(clients.sources(len(counts), first=10), counts))


def settled_rss(pid, limit=30.0):
    """The resident memory once it has stopped falling for two seconds (at most `limit`)."""
    deadline = time.monotonic() + limit
    lowest, since = clients.rss_kib(pid), time.monotonic()
    while time.monotonic() < deadline and time.monotonic() - since < 2.0:
        time.sleep(0.2)  # sampling /proc
        rss = clients.rss_kib(pid)
        if rss < lowest:
            lowest, since = rss, time.monotonic()
    return lowest


def mib(kib):
    return f"{kib / 1024:.0f} MB"


def idle_cpu_rate(pid, seconds=1.0):
    start, began = clients.cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)  # the companion's own background work (metrics), to subtract
    return (clients.cpu_seconds(pid) - start) / (time.monotonic() - began)


def body_read_cost(port, pid, bodies=24):
    background = idle_cpu_rate(pid)
    payload = b" " * BODY
    start, began = clients.cpu_seconds(pid), time.monotonic()
    statuses = set()
    for _ in range(bodies):
        status, _, _ = clients.http_request(port, "/pair/confirm", method="POST", body=payload,
                                            headers=["Content-Type: application/json"])
        statuses.add(status)
    spent = clients.cpu_seconds(pid) - start - background * (time.monotonic() - began)
    per_mib = max(spent, 0.0) * 1000 / (bodies * BODY / MIB)
    line("body read cost, CPU per MiB (POST /pair/confirm)",
         f"{per_mib:.1f} ms ({'/'.join(map(str, sorted(statuses)))})", "145 ms")


def header_table_references(secure, pid, connections=16, frames=4):
    """HTTP/2 connections that put a 4,000-byte field in the decoder's table, then send HEADERS
    frames of one-byte references to it: the CPU the companion spends per MiB sent."""
    big = h2.literal_field("x-big", "b" * 4000, indexed=True)
    first = h2.request_block_for(f"127.0.0.1:{secure}", "GET", "/pair", big)
    references = b"".join(h2.header_frames(3 + 2 * index, b"\xbe" * 15990)
                          for index in range(frames))
    attack = h2.PREFACE + h2.frame(h2.SETTINGS, 0, 0) + h2.header_frames(1, first, True)
    attack += references
    background = idle_cpu_rate(pid)
    start, began = clients.cpu_seconds(pid), time.monotonic()
    sent, cut = 0, 0
    for _ in range(connections):
        tls = h2.h2_connection(secure)
        try:
            tls.sendall(attack)
            sent += len(attack)
        except OSError:
            pass
        reader = h2.FrameReader(tls)
        while not reader.of(h2.GOAWAY) and reader.read():
            pass
        cut += bool(reader.of(h2.GOAWAY))
        tls.close()
    spent = clients.cpu_seconds(pid) - start - background * (time.monotonic() - began)
    line("HPACK references, CPU per MiB sent (16 KiB frames)",
         f"{max(spent, 0.0) * 1000 / (sent / MIB):.0f} ms ({cut}/{connections} cut)",
         "1,535 ms, never cut")


class PeakRss:
    """The highest resident memory of the process while the block runs, sampled every 50 ms."""

    def __init__(self, pid):
        self.pid, self.peak = pid, 0
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._sample, daemon=True)

    def _sample(self):
        while not self._done.wait(0.05):
            self.peak = max(self.peak, clients.rss_kib(self.pid))

    def __enter__(self):
        self.peak = clients.rss_kib(self.pid)
        self._thread.start()
        return self

    def __exit__(self, *failure):
        self._done.set()
        self._thread.join()
        self.peak = max(self.peak, clients.rss_kib(self.pid))


def partial_bodies(port, pid):
    began = time.monotonic()
    with PeakRss(pid) as rss:
        held, taken = clients.hold_partial_bodies(port, spread(1000), BODY, BODY - 65536)
        # What the kernel took for the companion counts once the companion has read it (or has
        # stopped reading, or closed the connection: the wait has a limit).
        clients.wait_until_read(port)
    spent = time.monotonic() - began
    clients.close_all(held)
    clients.wait_until_read(port)
    after = settled_rss(pid)
    line("RSS, 1,000 connections holding partial 2 MiB bodies (peak)", mib(rss.peak),
         "1.2-2.1 GB")
    line("  body bytes sent, and the time taken", f"{taken / MIB:.0f} MiB in {spent:.1f} s",
         "about 2,000 MiB")
    line("  RSS after they closed", mib(after), "1.1 GB")


def status_latency(port, token, flood_sources, label, before):
    flood = []
    for source, count in flood_sources:
        flood += clients.open_idle(port, source, count)
    times = []
    for _ in range(20):
        began = time.monotonic()
        status, _, _ = clients.http_request(port, f"/device/status?token={token}", timeout=65.0)
        times.append((time.monotonic() - began) * 1000)
        assert status == 200, status
    reset, _, _ = clients.classify(flood)
    clients.close_all(flood)
    line(f"status latency during {label}",
         f"{statistics.median(times):.1f} ms (max {max(times):.1f})", before)
    line("  of them closed at once by the caps", f"{len(reset)}", "0")


def request_latency(port, token, context, requests=200):
    """Mean time of one request on a kept-alive connection, after the first."""
    connection = clients.connect_from("127.0.0.1", port)
    if context is not None:
        connection = context.wrap_socket(connection)
    request = (f"GET /device/status?token={token} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n"
               ).encode()
    times = []
    with connection:
        for _ in range(requests + 1):
            began = time.monotonic()
            connection.sendall(request)
            received = b""
            while b"\r\n\r\n" not in received:
                received += connection.recv(65536)
            head, _, body = received.partition(b"\r\n\r\n")
            length = int(next(field.split(b":")[1] for field in head.split(b"\r\n")
                              if field.lower().startswith(b"content-length:")))
            while len(body) < length:
                body += connection.recv(65536)
            times.append((time.monotonic() - began) * 1000)
    return statistics.mean(times[1:])


def client_hello_flood(secure, pid):
    before = clients.rss_kib(pid)
    with PeakRss(pid) as rss:
        held = []
        for source, count in spread(2000):
            held += clients.hold_client_hellos(secure, source, count)
        clients.wait_until_read(secure)
    during = rss.peak
    clients.close_all(held)
    after = settled_rss(pid)
    line("RSS before a 2,000-connection ClientHello flood", mib(before), "22 MB")
    line("  during it (peak)", mib(during), "186 MB")
    line("  after it", mib(after), "211 MB")


def idle_footprint(pid):
    """The threads and the resident memory of the companion before any load, once its start has
    settled."""
    names = clients.thread_names(pid)
    io = clients.io_threads(pid)
    line("idle threads (io threads)", f"{len(names)} ({io})", "23 (15) on 15 cores")
    line("idle RSS", mib(settled_rss(pid)), "26 MB")


def main():
    port, token, pid = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    secure = port + 3
    clients.raise_own_descriptor_limit()
    idle_footprint(pid)
    body_read_cost(port, pid)
    partial_bodies(port, pid)
    status_latency(port, token, [("127.0.0.2", 1100)], "1,100 idle connections, one address",
                   "no answer for 60 s")
    status_latency(port, token, spread(1100), "1,100 idle connections, 18 addresses",
                   "no answer for 60 s")
    plain = request_latency(port, token, None)
    tls = request_latency(secure, token, clients.insecure_context())
    line("request latency, plain HTTP/1.1 keep-alive", f"{plain:.2f} ms", "1.4 ms")
    line("request latency, TLS HTTP/1.1 keep-alive", f"{tls:.2f} ms", "42-44 ms")
    client_hello_flood(secure, pid)
    header_table_references(secure, pid)


if __name__ == "__main__":
    main()
