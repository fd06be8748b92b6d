"""The System & Media screen in chromium over the real desktop set-up: the metrics the companion
measures on this machine, the track of a fake MPRIS player on a private session bus with its
artwork, and the three transport buttons reaching that player through the companion."""

import os
import struct
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from web_harness import LIMIT, PHONE, Phone, harness, run_browser, run_cases, with_shell  # noqa: E402

PLAYER = os.path.join(HERE, "..", "platform", "fake_mpris_player.py")
SERVICE = os.path.join(HERE, "..", "media", "fake_media_service.py")


def write_cover(path, size=96):
    """A real PNG (a diagonal gradient), so that the page's image decodes and shows."""
    rows = b"".join(
        b"\0" + bytes(value for x in range(size)
                      for value in (200, 40 + (x + y) % 160, 60 + y % 120))
        for y in range(size))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                   + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def first_line_of(process):
    line = process.stdout.readline().decode().strip()
    assert line, "a helper did not start"
    return line


def case_media():
    harness.ensure_own_network()
    root = harness.new_folder("web-media-helpers")
    calls = os.path.join(root, "player-calls")
    cover = os.path.join(root, "cover.png")
    write_cover(cover)
    os.makedirs(os.path.join(root, "service", "lyrics"))
    helpers = []

    def helper(argv, env=None):
        process = subprocess.Popen(argv, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                   env=env or dict(os.environ))
        helpers.append(process)
        return process

    def player_calls():
        if not os.path.exists(calls):
            return []
        with open(calls) as file:
            return file.read().split()

    try:
        bus = helper(["/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"])
        service = helper(["/usr/bin/python3", SERVICE, os.path.join(root, "service")])
        base = "http://127.0.0.1:" + first_line_of(service)
        os.environ.update(DBUS_SESSION_BUS_ADDRESS=first_line_of(bus),
                          TESSARIX_LYRICS_SERVICE=base, TESSARIX_ARTWORK_SERVICE=base)
        first_line_of(helper(["/usr/bin/python3", PLAYER, "file://" + cover, calls,
                              "can-go-previous"]))

        def body(env):
            # One of the two paired devices online: the devices chip counts connected ones.
            phone = Phone(PHONE)
            try:
                assert phone.ready.wait(LIMIT), f"the phone could not connect: {phone.failure}"
                run_browser("media_test.mjs", "media", env)
            finally:
                phone.close()
            # The page sent its three commands; the companion hands them on to the player.
            deadline = time.monotonic() + LIMIT
            while time.monotonic() < deadline and len(player_calls()) < 3:
                time.sleep(0.1)
            assert sorted(player_calls()) == ["Next", "PlayPause", "Previous"], player_calls()
        with_shell("web-media", body)
    finally:
        for process in reversed(helpers):
            process.terminate()
            process.wait(10)


if __name__ == "__main__":
    run_cases(globals())
