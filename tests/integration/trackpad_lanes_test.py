"""The two trackpad datagram lanes against a real `tessarix --headless`: the plain lane on P+1
("QMT2" and JSON, acknowledged "QMTA") and the encrypted fast lane on P+4, driven by the reference
client in tests/fast_lane_client.py with the offer read from "transport.ready" over wss.
"""

import json
import os
import socket
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))

import companion_harness as harness  # noqa: E402
from fast_lane_client import FastLaneClient, move_body  # noqa: E402
from sessions_test import PHONE, UNKNOWN, Session, connect, receive, receive_type, run  # noqa: E402


def qmt2_move(token, seq, dx):
    data = token.encode()
    return b"QMT2" + bytes([1, 2]) + struct.pack("<QffBBB", seq, dx, 0.0, 1, 0, len(data)) + data


def case_plain_lane():
    session = Session("plain-lane")
    try:
        lane = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        lane.bind(("127.0.0.1", 0))
        address = ("127.0.0.1", session.port + 1)
        # The lane binds its socket after the TCP listeners; until then datagrams are lost, so
        # the first one is sent again until it is answered (a bounded number of times).
        lane.settimeout(1.0)
        for _attempt in range(60):
            lane.sendto(qmt2_move(PHONE, 1, 2.5), address)
            try:
                assert lane.recvfrom(64)[0] == b"QMTA"
                break
            except (TimeoutError, socket.timeout):
                continue
        else:
            raise AssertionError("the plain lane never answered")
        lane.settimeout(10.0)
        unknown = {"type": "trackpad.event", "event": "move", "dx": 1, "dy": 0, "token": UNKNOWN}
        lane.sendto(json.dumps(unknown).encode(), address)
        lane.sendto(b"QMT2" + b"\x02" * 40, address)
        known = dict(unknown, token=PHONE)
        lane.sendto(json.dumps(known).encode(), address)
        assert lane.recvfrom(64)[0] == b"QMTA"
        lane.settimeout(0.0)
        try:
            extra = lane.recvfrom(64)[0]
        except BlockingIOError:
            extra = None
        assert extra is None, extra
        lane.close()
    finally:
        session.finish()


def case_fast_lane():
    session = Session("fast-lane")
    try:
        async def body():
            ws = await connect(session.secure_url(PHONE))
            assert (await receive(ws))["type"] == "state.snapshot"
            ready = await receive_type(ws, "transport.ready")
            client = FastLaneClient(ready["fastLane"])
            try:
                # Sent again until answered, in case the lane has not bound its socket yet; a
                # copy that arrives after all is a replay and gets no second reply.
                first = client.seal(3, 2, 1, move_body(0.5, 0.5))
                for _attempt in range(60):
                    client.send(first)
                    reply = client.receive(1.0)
                    if reply is not None:
                        break
                assert reply is not None and client.reply_is_valid(reply, 3, 2, 1), reply
                seq = 1
                for version in (3, 4):
                    seq += 1
                    client.send(client.seal(version, 2, seq, move_body(1.5, -2.0, 1, 0)))
                    reply = client.receive()
                    assert reply is not None and client.reply_is_valid(reply, version, 2, seq)
                # A replayed datagram and garbage get nothing; the next valid one is answered.
                client.send(client.seal(3, 2, seq, move_body(1.0, 1.0)))
                for junk in (b"", b"QMT3" + b"\x01" * 52, os.urandom(62)):
                    client.send(junk)
                seq += 1
                client.send(client.seal(3, 1, seq, move_body(0.0, 0.0, 1, 0)))
                reply = client.receive()
                assert reply is not None and client.reply_is_valid(reply, 3, 1, seq), reply
                # Touch, version 3 only, answered "QMT5".
                client.send(client.seal(3, 9, 1, struct.pack("<ffBB", 0.5, 0.5, 128, 0)))
                reply = client.receive()
                assert reply is not None and client.reply_is_valid(reply, 3, 9, 1), reply
            finally:
                client.close()
            await ws.close()
        run(body())
    finally:
        session.finish()


CASES = {"plain_lane": case_plain_lane, "fast_lane": case_fast_lane}

if __name__ == "__main__":
    harness.ensure_private_network()
    with harness.case_processes():
        CASES[sys.argv[1]]()
    print(f"trackpad lanes case {sys.argv[1]}: ok")
