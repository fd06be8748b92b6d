"""Pointer messages through a relay chain of real companions, driven by
bench/computer_link_relay.sh.

Three desktop programs B, C and D (link_relay_node --serve on 127.0.0.2-4) are linked in a
chain: C pairs with B and D with C, so each holds one pinned-TLS link. Two stand-in computers
join the ends: P1 pairs with B and P2 with D, each over the real pairing routes, and connects as a
linked computer. P1 sends "computer.route" envelopes for P2 at 10,000 pointer messages a second;
they travel P1 -> B -> C -> D -> P2, each node checking and forwarding them, and P2 measures how
long each took. Queued pointer messages of one route merge on the way, so fewer arrive than were
sent; the figure that matters is the latency of those that arrive, and that it does not grow."""

import asyncio
import json
import os
import socket
import ssl
import statistics
import subprocess
import sys
import threading
import time
import urllib.request
import uuid

import websockets

NODE = os.environ["LINK_RELAY_NODE"]
RATE = 10_000
SECONDS = 4
TOPOLOGY = {"width": 1920, "height": 1080, "supportsMacosGestures": False,
            "monitors": [{"id": 1, "kind": "external", "primary": True, "x": 0, "y": 0,
                          "width": 1920, "height": 1080, "pixelWidth": 1920,
                          "pixelHeight": 1080}]}


def insecure():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


class Node:
    def __init__(self, number, root):
        self.address = f"127.0.0.{number}"
        folder = os.path.join(root, f"node-{number}")
        env = dict(os.environ, TESSARIX_CONFIG_DIR=os.path.join(folder, "config"),
                   XDG_DATA_HOME=os.path.join(folder, "data"),
                   XDG_CONFIG_HOME=os.path.join(folder, "xdg"),
                   TESSARIX_DRIVER_LISTEN=f"{self.address}:4177", HOSTNAME=f"node-{number}")
        os.makedirs(folder, exist_ok=True)
        # The node's log, kept with its folders for a run that went wrong.
        with open(os.path.join(folder, "stderr"), "w") as log:
            self.process = subprocess.Popen([NODE, "--serve"], stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, stderr=log, env=env,
                                            text=True, bufsize=1)
        assert self.process.stdout.readline().strip() == "ready"
        self.id = self.value("start_pairing")["desktopId"]
        # The services start on the node's own threads: another node pairs once it listens.
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection((self.address, 4177), timeout=1).close()
                break
            except OSError:
                assert time.monotonic() < deadline, f"{self.address} never listened"
                time.sleep(0.05)  # the listener is on its way

    def value(self, name, arguments=None):
        line = name if arguments is None else name + " " + json.dumps(arguments)
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        kind, _, rest = self.process.stdout.readline().strip().partition(" ")
        assert kind == "resolved", (name, kind, rest)
        return json.loads(rest)

    def pair_with(self, other):
        session = other.value("start_pairing")
        self.value("pair_computer", {"address": other.address, "pin": session["pin"],
                                     "securityCode": other.value("pairing_security_code")})

    def wait_reachable(self, *ids):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            states = self.value("computer_connection_status")
            if all(states.get(i) is True for i in ids):
                return
            time.sleep(0.2)  # the links settle on their own clocks
        raise AssertionError(f"{self.address} never reached {ids}: {states}")

    def stop(self):
        self.process.stdin.close()
        self.process.wait(30)


def pair_as_computer(node, computer_id):
    """The pairing routes as another computer would use them; answers the device token."""
    pin = node.value("start_pairing")["pin"]
    with urllib.request.urlopen(f"http://{node.address}:4177/pair", timeout=10) as answer:
        offer = json.load(answer)
    body = json.dumps({"sessionId": offer["id"], "requestId": str(uuid.uuid4()), "pin": pin,
                       "name": computer_id, "platform": "computer"}).encode()
    request = urllib.request.Request(f"https://{node.address}:4180/pair/confirm", data=body,
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, context=insecure(), timeout=10) as answer:
        return json.load(answer)["token"]


async def join(node, computer_id, token):
    socket = await websockets.connect(f"wss://{node.address}:4180/ws?token={token}",
                                      ssl=insecure(), max_size=None)
    await socket.send(json.dumps({"type": "client.hello", "platform": "computer",
                                  "computerId": computer_id, "computerName": computer_id,
                                  "topology": TOPOLOGY}))
    return socket


async def drain(socket, until):
    while time.monotonic() < until:
        try:
            await asyncio.wait_for(socket.recv(), 0.2)
        except asyncio.TimeoutError:
            pass


async def measure(first, last, target_id, rate=RATE, seconds=SECONDS):
    latencies = []

    async def receive():
        try:
            async for text in last:
                message = json.loads(text)
                if message.get("type") == "computer.pointer" and "sentAt" in message:
                    latencies.append((time.monotonic_ns() - message["sentAt"]) / 1e6)
        except websockets.ConnectionClosed:
            pass

    async def keep_reading():
        try:
            async for _ in first:
                pass
        except websockets.ConnectionClosed:
            pass

    receiver = asyncio.ensure_future(receive())
    reader = asyncio.ensure_future(keep_reading())
    sent = 0
    start = time.monotonic()
    per_tick = max(1, rate // 1000)
    while time.monotonic() - start < seconds:
        for _ in range(per_tick):
            sent += 1
            x = (sent % 1000) / 1000
            await first.send(json.dumps({"type": "computer.route", "targetId": target_id,
                                         "event": {"type": "computer.pointer", "x": x,
                                                   "y": 0.5, "sentAt": time.monotonic_ns()}}))
        due = start + sent / rate
        pause = due - time.monotonic()
        if pause > 0:
            await asyncio.sleep(pause)
    elapsed = time.monotonic() - start
    await asyncio.sleep(1.0)  # the last ones in flight
    receiver.cancel()
    reader.cancel()
    return sent, elapsed, latencies


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def run_chain(runs):
    """Forms the chain B -> C -> D with P1 on B and P2 on D, and measures each of `runs`,
    (name, rate, seconds) with name "chain" (P1 to P2, through C) or "one node" (P1 to P3, B
    alone; P3 joins B only for such a run); answers the sent count, time taken and latencies of
    each, by name."""
    import tempfile
    root = tempfile.mkdtemp(prefix="link-relay-")
    nodes = []
    try:
        b, c, d = (Node(n, root) for n in (2, 3, 4))
        nodes = [b, c, d]
        c.pair_with(b)
        d.pair_with(c)
        p1, p2, p3 = "relay-source-0001", "relay-target-0002", "relay-target-0003"
        with_near = any(name == "one node" for name, _, _ in runs)
        t1, t2 = pair_as_computer(b, p1), pair_as_computer(d, p2)
        t3 = pair_as_computer(b, p3) if with_near else None

        async def run():
            first = await join(b, p1, t1)
            last = await join(d, p2, t2)
            near = await join(b, p3, t3) if with_near else None
            joined = [socket for socket in (first, last, near) if socket is not None]
            ids = (c.id, d.id, p2, p3) if with_near else (c.id, d.id, p2)
            settle = time.monotonic() + 60
            while True:
                states = await asyncio.to_thread(b.value, "computer_connection_status")
                if all(states.get(i) is True for i in ids):
                    break
                assert time.monotonic() < settle, f"the chain never formed: {states}"
                await drain(first, time.monotonic() + 0.2)
                for socket in joined[1:]:
                    await drain(socket, time.monotonic() + 0.05)
            for socket in joined:
                await drain(socket, time.monotonic() + 0.5)
            results = {}
            for name, rate, seconds in runs:
                receiver, target = (last, p2) if name == "chain" else (near, p3)
                results[name] = await measure(first, receiver, target, rate, seconds)
                assert results[name][2], f"no pointer message arrived ({name})"
            return results

        return asyncio.run(run())
    finally:
        for node in nodes:
            try:
                node.stop()
            except Exception:  # a node that hangs is killed below
                node.process.kill()


# A driving computer sends at most one pointer message per 4 ms.
DRIVING_RATE = 250


def relayed_move_figures():
    """The relay's share of a driven pointer's latency: pointer messages at the driving rate from
    P1 to P3 on B alone, then from P1 through B and C to P2 on D; the difference over the two
    link hops is what each adds."""
    results = run_chain([("one node", DRIVING_RATE, SECONDS), ("chain", DRIVING_RATE, SECONDS)])
    near, far = results["one node"][2], results["chain"][2]
    hops = 2
    per_hop = [(percentile(far, share) - percentile(near, share)) / hops for share in (0.5, 0.99)]
    print(f"computer_link_relay: at {DRIVING_RATE} pointer messages/s, B alone p50 "
          f"{percentile(near, 0.5):.2f} ms, p99 {percentile(near, 0.99):.2f} ms; through "
          f"B -> C -> D p50 {percentile(far, 0.5):.2f} ms, p99 {percentile(far, 0.99):.2f} ms; "
          f"added per hop p50 {per_hop[0]:.2f} ms, p99 {per_hop[1]:.2f} ms "
          f"(aim: p99 < 5 ms a hop)")


def main():
    sent, elapsed, latencies = run_chain([("chain", RATE, SECONDS)])["chain"]
    quarter = max(1, len(latencies) // 4)
    early = statistics.median(latencies[:quarter])
    late = statistics.median(latencies[-quarter:])
    print(f"computer_link_relay: {sent} pointer messages in {elapsed:.2f} s "
          f"({sent / elapsed:.0f}/s) through B -> C -> D; {len(latencies)} arrived "
          f"(the rest merged on the way)")
    print(f"computer_link_relay: end-to-end latency p50 {percentile(latencies, 0.5):.2f} ms, "
          f"p99 {percentile(latencies, 0.99):.2f} ms, max {max(latencies):.2f} ms")
    # A queue that grows shows as a latency that climbs from the first arrivals to the last.
    grows = late > early + 5
    print(f"computer_link_relay: median latency of the first quarter {early:.2f} ms, of the "
          f"last {late:.2f} ms: {'a queue grows' if grows else 'no queue grows'}")


if __name__ == "__main__":
    sys.exit(main())
