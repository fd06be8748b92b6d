"""Hostile clients of a running companion, shared by the hostile-connection tests, the hostile
benchmark and tools/hostile_floods.py: floods of idle sockets from chosen loopback source
addresses (also renewed as the companion closes them), requests that hold a partial body, TLS
connections that stop after their ClientHello, a paired phone's junk flood with another phone
timing its pings meanwhile, and what the companion's process shows of itself in /proc (resident
memory, CPU time, a socket's options). Every wait has a limit; nothing here sleeps for a fixed
time.
"""

import asyncio
import base64
import ctypes
import os
import resource
import select
import socket
import ssl
import threading
import time

# A flood from one source stays within this many connections per address: the companion's own
# cap (core/connection_gate.h).
PER_SOURCE = 64
# ... and within this many TLS handshakes in progress per address, of 64 for all clients.
HANDSHAKES_PER_SOURCE = 8


def listener_caps(descriptors, io_threads):
    """What one listener holds, and what one address may hold of it, when the companion may open
    `descriptors` and runs `io_threads` io threads: the listeners share what is left after 128
    and the three descriptors of each io thread's context, each address an eighth of a listener
    (at least one, at most PER_SOURCE), as core/connection_gate.cpp computes it."""
    per_listener = min(4096, max(1, (descriptors - 128 - 3 * io_threads) // 2))
    return per_listener, max(1, min(per_listener // 8, PER_SOURCE, per_listener))

def raise_own_descriptor_limit():
    """Floods need more descriptors than the usual soft limit of 1,024."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def sources(count, first=2):
    """Loopback source addresses from 127.0.0.<first> on: the whole of 127/8 is this machine's
    own, so a flood can come from as many addresses as it likes."""
    found = []
    number = first
    while len(found) < count:
        if number % 256 not in (0, 255):
            found.append(f"127.0.{number // 256}.{number % 256}")
        number += 1
    return found


def connect_from(source, port, timeout=30.0):
    connection = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        connection.settimeout(timeout)
        connection.bind((source, 0))
        connection.connect(("127.0.0.1", port))
    except OSError:
        connection.close()
        raise
    return connection


def open_idle(port, source, count):
    """`count` connections from `source` that send nothing. One the companion resets before its
    connect() returns (it refuses at once, and may win the race on a busy machine) is in the
    list closed: classify() counts it as reset."""
    connections = []
    for _ in range(count):
        try:
            connections.append(connect_from(source, port))
        except ConnectionResetError:
            refused = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            refused.close()
            connections.append(refused)
    return connections


def is_open(connection):
    return connection.fileno() >= 0


def classify(connections, limit=0.0):
    """Splits the connections into those the companion reset (refused at once), those it closed
    in order, and those still open, as they stand after waiting at most `limit` seconds for a
    first event."""
    reset, closed, still_open = [c for c in connections if not is_open(c)], [], []
    poller = select.poll()
    by_fd = {}
    for connection in filter(is_open, connections):
        poller.register(connection.fileno(), select.POLLIN | select.POLLERR | select.POLLHUP)
        by_fd[connection.fileno()] = connection
    ready = {fd for fd, _ in poller.poll(int(limit * 1000))}
    for fd, connection in by_fd.items():
        if fd not in ready:
            still_open.append(connection)
            continue
        connection.setblocking(False)
        try:
            data = connection.recv(1)
        except ConnectionResetError:
            reset.append(connection)
            continue
        except BlockingIOError:
            still_open.append(connection)
            continue
        finally:
            connection.setblocking(True)
        (closed if not data else still_open).append(connection)
    return reset, closed, still_open


def close_all(connections):
    for connection in connections:
        connection.close()


def http_request(port, target, source="127.0.0.1", headers=(), body=b"", method="GET",
                 context=None, host=None, timeout=30.0):
    """One request on a fresh connection (TLS with `context`); answers (status, head, body)."""
    connection = connect_from(source, port, timeout)
    if context is not None:
        connection = context.wrap_socket(connection)
    with connection:
        lines = [f"{method} {target} HTTP/1.1", f"Host: {host or f'127.0.0.1:{port}'}",
                 "Connection: close", *headers]
        if body:
            lines.append(f"Content-Length: {len(body)}")
        connection.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
        received = b""
        while True:
            try:
                chunk = connection.recv(65536)
            except (ConnectionResetError, ssl.SSLError):
                break
            if not chunk:
                break
            received += chunk
    head, _, rest = received.partition(b"\r\n\r\n")
    status_line = head.split(b"\r\n", 1)[0].split()
    status = int(status_line[1]) if len(status_line) > 1 else 0
    return status, head.decode("latin-1"), rest


def insecure_context(alpn=("http/1.1",)):
    """The companion's certificate is self-signed and pinned by fingerprint in real clients."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols(list(alpn))
    return context


def client_hello():
    """The bytes of one TLS ClientHello, made by Python's own TLS client."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    handshake = insecure_context().wrap_bio(incoming, outgoing)
    try:
        handshake.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def hold_client_hellos(port, source, count):
    """`count` connections from `source` that send a ClientHello and then nothing."""
    hello = client_hello()
    connections = open_idle(port, source, count)
    for connection in filter(is_open, connections):
        try:
            connection.sendall(hello)
        except OSError:  # refused: it holds nothing
            connection.close()
    return connections


class Renewing(threading.Thread):
    """Keeps `count` connections from each (source, count) of `placements` open to `port`, each
    having sent `opening` first (nothing when empty), and opens a new one whenever the companion
    closes or resets one, until stop() is called: the attack of a client that reconnects as soon
    as it is dropped. `opened` counts the connections it made, `dropped` those it saw end."""

    def __init__(self, port, placements, opening=b""):
        super().__init__(daemon=True)
        self.port, self.placements, self.opening = port, placements, opening
        self.opened = self.dropped = 0
        self.in_place = threading.Event()  # every placement has been opened once
        self._stopping = threading.Event()

    def stop(self):
        self._stopping.set()
        self.join(60)

    def _open(self, source):
        while not self._stopping.is_set():
            try:
                connection = connect_from(source, self.port, timeout=5.0)
                if self.opening:
                    connection.sendall(self.opening)
            except OSError:  # reset at once, or before the opening was sent
                self.dropped += 1
                continue
            self.opened += 1
            return connection
        return None

    def run(self):
        held = {}
        for source, count in self.placements:
            for _ in range(count):
                if (connection := self._open(source)) is not None:
                    held[connection.fileno()] = (connection, source)
        self.in_place.set()
        poller = select.poll()
        for fd in held:
            poller.register(fd, select.POLLIN | select.POLLERR | select.POLLHUP)
        while not self._stopping.is_set():
            for fd, _ in poller.poll(200):
                connection, source = held.pop(fd)
                poller.unregister(fd)
                try:
                    connection.setblocking(False)
                    answer = connection.recv(65536)
                except BlockingIOError:
                    answer = b"still open"
                except OSError:
                    answer = b""
                if not answer:
                    connection.close()
                    self.dropped += 1
                    connection = self._open(source)
                    if connection is None:
                        continue
                # A TLS server's answer to the ClientHello is read and the connection held.
                held[connection.fileno()] = (connection, source)
                poller.register(connection.fileno(),
                                select.POLLIN | select.POLLERR | select.POLLHUP)
        close_all(connection for connection, _ in held.values())


def hold_partial_bodies(port, placements, announced, sent, limit=30.0):
    """POST "/pair/confirm" requests, `count` from each (source, count) of `placements`, that
    announce `announced` body bytes and send at most `sent` of them, as far as the companion
    reads them within `limit` seconds. Answers the connections and the body bytes it took."""
    connections = [connection for source, count in placements
                   for connection in open_idle(port, source, count)]
    head = (f"POST /pair/confirm HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
            f"Content-Type: application/json\r\nContent-Length: {announced}\r\n\r\n").encode()
    for connection in filter(is_open, connections):
        try:
            connection.sendall(head)
        except OSError:  # refused: it holds nothing
            connection.close()
    sending = list(filter(is_open, connections))
    for connection in sending:
        connection.setblocking(False)
    chunk = b" " * 65536
    left = {connection.fileno(): sent for connection in sending}
    by_fd = {connection.fileno(): connection for connection in sending}
    poller = select.poll()
    for fd in by_fd:
        poller.register(fd, select.POLLOUT)
    taken = 0
    deadline = time.monotonic() + limit
    while left and time.monotonic() < deadline:
        for fd, events in poller.poll(500):
            if fd not in left:
                continue
            try:
                written = by_fd[fd].send(chunk[:min(len(chunk), left[fd])])
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:  # refused or reset: that connection holds nothing
                written = 0
                left[fd] = 0
            taken += written
            left[fd] -= written
            if left[fd] == 0:
                poller.unregister(fd)
                del left[fd]
    for connection in sending:
        connection.setblocking(True)
    return connections, taken


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for " + str(pid))


def cpu_seconds(pid):
    """User and system CPU time the process has used so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def thread_names(pid):
    """The names of the process's threads, as Linux keeps them (cut to 15 bytes)."""
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm", encoding="utf-8") as comm:
                names.append(comm.read().strip())
        except FileNotFoundError:
            pass  # a thread that ended since the listing (an idle blocking worker)
    return names


def io_threads(pid):
    """How many io threads ("tessarix-io-<n>") the companion runs: the names, since a thread
    that a library starts from an io thread inherits its name."""
    return len({name for name in thread_names(pid) if name.startswith("tessarix-io-")})


def open_files_limit(pid):
    """The soft and hard limit of open descriptors of the process, from /proc/<pid>/limits."""
    with open(f"/proc/{pid}/limits") as limits:
        for line in limits:
            if line.startswith("Max open files"):
                soft, hard = line.split()[3:5]
                return int(soft), int(hard)
    raise AssertionError("no descriptor limit for " + str(pid))


def _socket_inode(local_port, remote_port):
    """The inode of the IPv4 TCP socket with these ports, from /proc/net/tcp."""
    with open("/proc/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            local, remote = fields[1], fields[2]
            if (int(local.split(":")[1], 16) == local_port and
                    int(remote.split(":")[1], 16) == remote_port):
                return fields[9]
    raise AssertionError(f"no socket {local_port} <- {remote_port}")


def unread_bytes(port):
    """What the companion's sockets on `port` have received and not read yet (/proc/net/tcp)."""
    total = 0
    with open("/proc/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) == port:
                total += int(fields[4].split(":")[1], 16)
    return total


def wait_until_read(port, limit=120.0):
    """Waits (at most `limit` seconds) until the companion has read all that was sent to `port`;
    answers what it still had not read then."""
    deadline = time.monotonic() + limit
    while (left := unread_bytes(port)) and time.monotonic() < deadline:
        time.sleep(0.1)  # polling the socket table
    return left


_SYS_PIDFD_GETFD = 438  # the same number on every architecture


def server_socket_option(pid, client, level, option):
    """An option of the companion's own end of `client`'s connection: its descriptor is found
    by inode and copied into this process with pidfd_getfd (Linux 5.6; this process started the
    companion, so it may)."""
    inode = _socket_inode(client.getpeername()[1], client.getsockname()[1])
    target = f"socket:[{inode}]"
    for name in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{name}") != target:
                continue
        except OSError:
            continue
        libc = ctypes.CDLL(None, use_errno=True)
        pidfd = os.pidfd_open(pid)
        try:
            copied = libc.syscall(_SYS_PIDFD_GETFD, pidfd, int(name), 0)
            if copied < 0:
                raise OSError(ctypes.get_errno(), "pidfd_getfd")
            with socket.socket(fileno=copied) as server_end:
                return server_end.getsockopt(level, option)
        finally:
            os.close(pidfd)
    raise AssertionError("the companion holds no descriptor for " + target)


def open_websocket(port, token, source="127.0.0.1"):
    """A plain websocket of `token`, opened by hand: the raw socket after the 101."""
    connection = connect_from(source, port)
    key = base64.b64encode(os.urandom(16)).decode()
    connection.sendall((f"GET /ws?token={token} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                        "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                        f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n"
                        ).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = connection.recv(4096)
        if not chunk:
            raise AssertionError("the upgrade was refused")
        head += chunk
    assert head.startswith(b"HTTP/1.1 101"), head
    return connection


def masked_text_frame(payload):
    """One client text frame of a short payload, masked as a client must."""
    assert len(payload) < 126
    mask = os.urandom(4)
    return (bytes([0x81, 0x80 | len(payload)]) + mask +
            bytes(byte ^ mask[index % 4] for index, byte in enumerate(payload)))


def flood_junk(port, token, seconds, payload=b'{"type":"nope"}'):
    """A paired phone sending `payload` as fast as its socket takes it, for `seconds`, while a
    thread reads and drops whatever the companion answers (so that its own writer never falls
    behind). Answers how many it sent, and whether the companion kept the connection open to the
    end."""
    connection = open_websocket(port, token)
    done = threading.Event()

    def drain():
        connection.settimeout(0.5)
        while not done.is_set():
            try:
                if not connection.recv(1 << 20):
                    return
            except socket.timeout:
                continue
            except OSError:
                return

    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    per_batch = 1000
    batch = masked_text_frame(payload) * per_batch
    sent, kept_open = 0, True
    deadline = time.monotonic() + seconds
    connection.settimeout(1.0)
    while time.monotonic() < deadline:
        try:
            connection.sendall(batch)
        except socket.timeout:  # the companion reads no faster: try again
            continue
        except OSError:
            kept_open = False
            break
        sent += per_batch
    done.set()
    reader.join(5)
    connection.close()
    return sent, kept_open


def observe_pings(port, token, seconds, results, receive_buffer=None):
    """Another phone, meant to run in a process of its own: a websocket ping every 20 ms for
    `seconds`, each round trip kept in milliseconds; every incoming message is read, so that its
    pongs are never stuck behind them. Puts {"latencies", "errors", "ended"} on `results`, where
    "errors" counts the "error" messages it received and "ended" says what ended it early (None
    when nothing did). A `receive_buffer` (bytes) makes it a slow phone: its socket takes no more
    than that before the companion's writes to it wait."""
    import websockets

    async def observe():
        latencies, errors, ended = [], 0, None
        options = {}
        if receive_buffer is not None:
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
            sock.connect(("127.0.0.1", port))
            options["sock"] = sock
        client = await websockets.connect(f"ws://127.0.0.1:{port}/ws?token={token}",
                                          max_size=None, ping_interval=None, max_queue=None,
                                          open_timeout=30, **options)

        async def read_all():
            nonlocal errors
            async for message in client:
                errors += '"type":"error"' in message

        reader = asyncio.ensure_future(read_all())
        deadline = time.monotonic() + seconds
        try:
            while time.monotonic() < deadline:
                started = time.monotonic()
                await asyncio.wait_for(await client.ping(), 30)
                latencies.append((time.monotonic() - started) * 1000)
                await asyncio.sleep(0.02)  # the observer's own pace between pings
        except Exception as error:  # noqa: BLE001 - what ended it is the finding
            ended = f"{type(error).__name__}: {error}"
        reader.cancel()
        await client.close()
        results.put({"latencies": latencies, "errors": errors, "ended": ended})

    asyncio.run(observe())


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * fraction))]
