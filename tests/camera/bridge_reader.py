"""A camera bridge reader for the tests: connects to 127.0.0.1:PORT, prints "connected", then one
line per frame, "frame WIDTH HEIGHT MARK", where MARK is the payload's byte when every payload
byte is that one and "mixed" otherwise. A header that breaks the format prints "bad WHAT" and ends
with status 1; the end of the stream prints "closed BYTES", BYTES being what arrived of a frame
that never completed (0 when the stream ended between frames).

    bridge_reader.py PORT
"""

import socket
import struct
import sys

HEADER_SIZE = 128


def read_exactly(sock, view):
    """Fills the view; how many bytes arrived before the stream ended."""
    got = 0
    while got < len(view):
        count = sock.recv_into(view[got:])
        if count == 0:
            return got
        got += count
    return got


def header_problem(header):
    if header[0:4] != b"EKAV":
        return "magic"
    version, width, height, stride = struct.unpack_from("<IIII", header, 4)
    if version != 1:
        return "version"
    if not (1 <= width <= 4096 and 1 <= height <= 4096):
        return "size"
    if stride != width * 4:
        return "stride"
    if header[20:24] != b"ARGB":
        return "format"
    (length,) = struct.unpack_from("<I", header, 48)
    if length != width * height * 4:
        return "length"
    if any(header[24:48]) or any(header[52:128]):
        return "reserved"
    return None


def main():
    port = int(sys.argv[1])
    sock = socket.create_connection(("127.0.0.1", port))
    print("connected", flush=True)
    header = bytearray(HEADER_SIZE)
    payload = bytearray()
    while True:
        got = read_exactly(sock, memoryview(header))
        if got < HEADER_SIZE:
            print(f"closed {got}", flush=True)
            return 0
        problem = header_problem(header)
        if problem:
            print(f"bad {problem}", flush=True)
            return 1
        width, height = struct.unpack_from("<II", header, 8)
        (length,) = struct.unpack_from("<I", header, 48)
        if len(payload) != length:
            payload = bytearray(length)
        got = read_exactly(sock, memoryview(payload))
        if got < length:
            print(f"closed {HEADER_SIZE + got}", flush=True)
            return 0
        first = payload[0]
        mark = str(first) if payload.count(first) == length else "mixed"
        print(f"frame {width} {height} {mark}", flush=True)


if __name__ == "__main__":
    sys.exit(main())
