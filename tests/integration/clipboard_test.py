"""The computer's own clipboard under X: a real `tessarix --headless` on a private Xvfb, with
xclip as the other program on the desktop and a paired phone on the websocket. A copy on the
computer reaches the phone, the phone's item is what `xclip -o` pastes (incrementally when it is
large), nothing passes either way while consent is off, texts above the size limit, pictures
and bytes that are no UTF-8 are never shared, an owner that never answers holds nothing up, an
X server that goes away leaves the companion serving, and a 64 MiB selection neither slows the
trackpad lane nor grows the companion. Skipped (77) with the reason when Xvfb or xclip cannot
run."""

import asyncio
import ctypes
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import companion_harness as harness  # noqa: E402
import deck_press_test as deck  # noqa: E402
from hostile_pairing_test import rss_kib  # noqa: E402
import websockets  # noqa: E402

PHONE = "d" * 64
RECEIVE_LIMIT = 30.0
PASTE_LIMIT = 20.0
# The bridge looks at the computer's clipboard every 180 ms; this is a few of its passes.
SETTLE = 0.8
MAX_TEXT = 262144


class XClip:
    """xclip on one display: each offer is an xclip in the foreground (-quiet) that serves the
    CLIPBOARD selection until another program takes it or it is stopped."""

    def __init__(self, display, folder):
        self.environment = dict(os.environ, DISPLAY=display)
        self.folder = folder
        self.offers = []

    def offer(self, data, target=None):
        path = os.path.join(self.folder, f"offer-{len(self.offers)}")
        with open(path, "wb") as file:
            file.write(data)
        command = ["xclip", "-quiet", "-selection", "clipboard", "-i", path]
        if target:
            command[1:1] = ["-t", target]
        self.offers.append(subprocess.Popen(
            command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, env=self.environment))
        self.wait_until_owned(target or "UTF8_STRING")

    def wait_until_owned(self, target):
        deadline = time.monotonic() + PASTE_LIMIT
        while True:
            # xclip serves one requestor at a time and drops requests that come while it hands
            # a large offer to the companion incrementally: such a request is asked again.
            try:
                if target.encode() in self.paste("TARGETS", limit=2.0):
                    return
            except subprocess.TimeoutExpired:
                pass
            assert time.monotonic() < deadline, "xclip never took the selection"
            time.sleep(0.02)  # xclip reads its input first, then takes the selection

    def paste(self, target=None, limit=PASTE_LIMIT):
        command = ["xclip", "-o", "-selection", "clipboard"]
        if target:
            command += ["-t", target]
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                              env=self.environment, timeout=limit, check=False)
        return done.stdout

    def stop(self):
        for process in self.offers:
            if process.poll() is None:
                process.kill()
            process.wait()


class Desktop:
    """A private Xvfb, xclip on it, and a companion with the phone paired and the given
    consent, started with DISPLAY set. Exits 77 when Xvfb or xclip is not there."""

    def __init__(self, name, sharing, offered_before_start=None, program=None):
        if shutil.which("xclip") is None or shutil.which("Xvfb") is None:
            print("skipped: xclip or Xvfb is not installed")
            sys.exit(harness.SKIPPED)
        try:
            self.xvfb = deck.Xvfb()
        except (OSError, AssertionError) as failure:
            print(f"skipped: Xvfb cannot start here ({failure})")
            sys.exit(harness.SKIPPED)
        self.companions = []
        self.root = harness.new_folder(name)
        self.xclip = XClip(self.xvfb.display, self.root)
        try:
            if offered_before_start is not None:
                self.xclip.offer(offered_before_start)
            self.companion = self.start_companion("first", sharing, program)
        except BaseException:
            self.close()
            raise

    def start_companion(self, name, sharing, program=None):
        """A companion on this display with the phone paired and the given consent; `program`
        is another build to start (harness.memory_measuring_binary)."""
        config = os.path.join(self.root, name, "config")
        os.makedirs(config)
        devices = [{"token": PHONE, "device": {"id": "id-d", "name": "Phone",
                                               "platform": "android",
                                               "pairedAt": "2024-01-01T00:00:00.000Z"}}]
        with open(os.path.join(config, "paired-devices.json"), "w") as file:
            json.dump(devices, file)
        with open(os.path.join(config, "privacy.json"), "w") as file:
            json.dump({"clipboardSharing": sharing}, file)
        os.environ["DISPLAY"] = self.xvfb.display
        companion = harness.start_serving_companion(
            config, os.path.join(self.root, name, "data"), program=program)
        self.companions.append(companion)
        companion.stderr.wait_for(
            lambda text: "clipboard: X11 CLIPBOARD selection on display" in text, RECEIVE_LIMIT)
        return companion

    def connect(self, companion=None):
        port = (companion or self.companion).port
        url = f"ws://127.0.0.1:{port}/ws?token={PHONE}"
        return websockets.connect(url, open_timeout=RECEIVE_LIMIT, max_size=None)

    def finish(self):
        """Stops the companions, which must exit cleanly; answers the first one's standard
        error."""
        for companion in reversed(self.companions):
            code = companion.stop()
            stderr = companion.stderr.text()
            assert code == 0, f"exit code {code}:\n{stderr}"
            harness.assert_clean_stderr(stderr)
        return stderr

    def close(self):
        for companion in self.companions:
            companion.kill()
        self.xclip.stop()
        self.xvfb.stop()


async def receive_type(client, wanted, limit=RECEIVE_LIMIT):
    while True:
        message = json.loads(await asyncio.wait_for(client.recv(), limit))
        if message["type"] == wanted:
            return message


async def no_message_of_type(client, unwanted, limit):
    """Fails when a message of the type arrives within `limit` seconds."""
    try:
        # One limit for the whole wait: other messages (metrics patches) keep arriving.
        message = await asyncio.wait_for(receive_type(client, unwanted), limit)
    except asyncio.TimeoutError:
        return
    raise AssertionError(f"unexpected {unwanted}: {str(message)[:200]}")


async def in_thread(function, *arguments):
    return await asyncio.get_running_loop().run_in_executor(None, function, *arguments)


def run(body):
    asyncio.run(asyncio.wait_for(body(), 150))


def case_computer_to_phone():
    desktop = Desktop("clipboard-to-phone", sharing=True,
                      offered_before_start="on the clipboard before the start".encode())
    try:
        async def body():
            async with desktop.connect() as phone:
                await receive_type(phone, "state.snapshot")
                # What another program held when the companion started is its first item.
                update = await receive_type(phone, "clipboard.update")
                assert update["text"] == "on the clipboard before the start", update
                first = update["id"]
                await in_thread(desktop.xclip.offer, "copied on the computer ✓".encode())
                # An item stored while the session starts can come both as the session's current
                # item and as the broadcast: the same id twice, which a phone takes once.
                update = await receive_type(phone, "clipboard.update")
                while update["id"] == first:
                    update = await receive_type(phone, "clipboard.update")
                assert update["text"] == "copied on the computer ✓", update
                assert update["source"] == "desktop" and len(update["id"]) == 36, update
                # STRING is ISO Latin-1: it reaches the phone as UTF-8.
                await in_thread(desktop.xclip.offer, b"caf\xe9", "STRING")
                update = await receive_type(phone, "clipboard.update")
                assert update["text"] == "café", update
                # The same text copied again is no new item: the next one is the next text.
                await in_thread(desktop.xclip.offer, "café".encode())
                await asyncio.sleep(SETTLE)
                await in_thread(desktop.xclip.offer, b"next")
                update = await receive_type(phone, "clipboard.update")
                assert update["text"] == "next", update

        run(body)
        stderr = desktop.finish()
        assert "copied on the computer" not in stderr and "café" not in stderr, stderr
    finally:
        desktop.close()


def case_phone_to_computer():
    desktop = Desktop("clipboard-from-phone", sharing=True)
    try:
        async def body():
            async with desktop.connect() as phone:
                await receive_type(phone, "state.snapshot")
                small = {"type": "clipboard.update", "id": "phone-item-0001",
                         "text": "from the phone, café", "source": "android"}
                # Above one chunk: xclip reads it incrementally.
                large = dict(small, id="phone-item-0002",
                             text="".join(f"line {n:06d} ✓\n" for n in range(14000)))
                assert 64 * 1024 < len(large["text"].encode()) <= MAX_TEXT
                for item in (small, large):
                    await phone.send(json.dumps(item))
                    assert await receive_type(phone, "clipboard.update") == item
                    pasted = await in_thread(desktop.xclip.paste)
                    assert pasted == item["text"].encode(), (len(pasted), pasted[:80])
                targets = (await in_thread(desktop.xclip.paste, "TARGETS")).split()
                for target in (b"TARGETS", b"UTF8_STRING", b"text/plain;charset=utf-8",
                               b"STRING"):
                    assert target in targets, targets
                await phone.send(json.dumps(small))
                await receive_type(phone, "clipboard.update")
                assert await in_thread(desktop.xclip.paste, "STRING") == b"from the phone, caf\xe9"
                # The phone's item is not sent back as the computer's on a later pass: the next
                # item is the next copy on the computer.
                await asyncio.sleep(SETTLE)
                await in_thread(desktop.xclip.offer, b"copied after")
                update = await receive_type(phone, "clipboard.update")
                assert update["text"] == "copied after", update

        run(body)
        desktop.finish()
    finally:
        desktop.close()


def case_between_two_companions():
    # Each side both serves and reads incrementally: no xclip splits a text this small.
    desktop = Desktop("clipboard-two-companions", sharing=True)
    try:
        other = desktop.start_companion("second", True)

        async def body():
            async with desktop.connect() as phone, desktop.connect(other) as tablet:
                await receive_type(phone, "state.snapshot")
                await receive_type(tablet, "state.snapshot")
                text = "".join(f"line {n:06d} ✓\n" for n in range(MAX_TEXT // 16))
                assert 64 * 1024 < len(text.encode()) <= MAX_TEXT
                await phone.send(json.dumps({"type": "clipboard.update", "id": "phone-item-0001",
                                             "text": text, "source": "android"}))
                update = await receive_type(tablet, "clipboard.update")
                assert update["source"] == "desktop" and update["text"] == text, (
                    len(update["text"]))
                # And back, through the other companion's selection.
                await tablet.send(json.dumps({"type": "clipboard.update", "id": "tablet-item-01",
                                              "text": text[::-1], "source": "ios"}))
                while True:
                    update = await receive_type(phone, "clipboard.update")
                    if update["source"] == "desktop":
                        break
                assert update["text"] == text[::-1], len(update["text"])

        run(body)
        desktop.finish()
    finally:
        desktop.close()


def case_consent_off():
    desktop = Desktop("clipboard-consent-off", sharing=False)
    try:
        async def body():
            async with desktop.connect() as phone:
                await receive_type(phone, "state.snapshot")
                await in_thread(desktop.xclip.offer, b"secret on the computer")
                await phone.send(json.dumps({"type": "clipboard.update", "id": "phone-item-0001",
                                             "text": "secret from the phone",
                                             "source": "ios"}))
                refusal = await receive_type(phone, "error")
                assert refusal == {"type": "error", "targetToken": PHONE,
                                   "code": "clipboard_sharing_disabled",
                                   "message": "Clipboard update was rejected"}, refusal
                await no_message_of_type(phone, "clipboard.update", SETTLE * 2)
                pasted = await in_thread(desktop.xclip.paste)
                assert pasted == b"secret on the computer", pasted

        run(body)
        stderr = desktop.finish()
        assert "secret" not in stderr, stderr
    finally:
        desktop.close()


def case_only_bounded_text_is_shared():
    desktop = Desktop("clipboard-bounded", sharing=True)
    try:
        png = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 64
        async def body():
            async with desktop.connect() as phone:
                await receive_type(phone, "state.snapshot")
                # One byte above the limit, far above it, a picture, and bytes that are no UTF-8
                # offered as text: none of them is shared.
                for data, target in ((b"a" * (MAX_TEXT + 1), None), (b"b" * (1 << 20), None),
                                     (png, "image/png"), (png, None)):
                    await in_thread(desktop.xclip.offer, data, target)
                    await no_message_of_type(phone, "clipboard.update", SETTLE)
                # At the limit it is shared, and the bridge is still answering.
                await in_thread(desktop.xclip.offer, b"c" * MAX_TEXT)
                update = await receive_type(phone, "clipboard.update")
                assert update["text"] == "c" * MAX_TEXT, len(update["text"])

        run(body)
        desktop.finish()
    finally:
        desktop.close()


class SilentOwner:
    """A program that takes the CLIPBOARD selection and then never answers a request."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XCreateSimpleWindow.restype = ctypes.c_ulong
        self.x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [
            ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
        self.x11.XInternAtom.restype = ctypes.c_ulong
        self.x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x11.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                                ctypes.c_ulong]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.handle = self.x11.XOpenDisplay(display.encode())
        assert self.handle, "cannot open " + display
        window = self.x11.XCreateSimpleWindow(self.handle, self.x11.XDefaultRootWindow(
            self.handle), 0, 0, 1, 1, 0, 0, 0)
        clipboard = self.x11.XInternAtom(self.handle, b"CLIPBOARD", 0)
        self.x11.XSetSelectionOwner(self.handle, clipboard, window, 0)
        self.x11.XSync(self.handle, 0)

    def close(self):
        self.x11.XCloseDisplay(self.handle)


def case_silent_owner():
    desktop = Desktop("clipboard-silent-owner", sharing=True)
    owner = None
    try:
        async def body():
            nonlocal owner
            async with desktop.connect() as phone:
                await receive_type(phone, "state.snapshot")
                owner = SilentOwner(desktop.xvfb.display)
                await asyncio.sleep(SETTLE)  # the companion asks, and waits in vain
                # The phone is still answered within the bridge's 600 ms, and its item is on
                # the computer's clipboard.
                item = {"type": "clipboard.update", "id": "phone-item-0001",
                        "text": "while the owner is silent", "source": "android"}
                started = time.monotonic()
                await phone.send(json.dumps(item))
                assert await receive_type(phone, "clipboard.update") == item
                assert time.monotonic() - started < 0.6 + 0.4
                assert await in_thread(desktop.xclip.paste) == item["text"].encode()
                owner.close()
                owner = None
                await in_thread(desktop.xclip.offer, b"copied afterwards")
                update = await receive_type(phone, "clipboard.update")
                assert update["text"] == "copied afterwards", update

        run(body)
        desktop.finish()
    finally:
        if owner is not None:
            owner.close()
        desktop.close()


def case_display_goes_away():
    desktop = Desktop("clipboard-display-gone", sharing=True)
    try:
        async def body():
            async with desktop.connect() as phone:
                await receive_type(phone, "state.snapshot")
                await in_thread(desktop.xclip.offer, b"before the display went")
                await receive_type(phone, "clipboard.update")
                desktop.xclip.stop()
                await in_thread(desktop.xvfb.stop)
                # The companion goes on serving; the computer's clipboard is unavailable.
                await phone.send(json.dumps({"type": "clipboard.update", "id": "phone-item-0001",
                                             "text": "no display", "source": "android"}))
                refusal = await receive_type(phone, "error")
                assert refusal["code"] == "clipboard_unavailable", refusal

        run(body)
        desktop.finish()
    finally:
        desktop.close()


def qmt2_move(token, seq):
    data = token.encode()
    return b"QMT2" + bytes([1, 2]) + struct.pack("<QffBBB", seq, 1.0, 0.0, 1, 0,
                                                  len(data)) + data


class Lane:
    """The plain trackpad lane, timed: each move datagram waits for its "QMTA"."""

    def __init__(self, port):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 0))
        self.address = ("127.0.0.1", port + 1)
        self.seq = 0

    def answer_time(self, limit=1.0):
        self.seq += 1
        self.socket.settimeout(limit)
        started = time.monotonic()
        self.socket.sendto(qmt2_move(PHONE, self.seq), self.address)
        try:
            while self.socket.recvfrom(64)[0] != b"QMTA":
                pass
        except socket.timeout:
            return None
        return time.monotonic() - started

    def times(self, seconds):
        """Answer times of datagrams sent every 10 ms for `seconds`; None for an unanswered."""
        answered = []
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            answered.append(self.answer_time())
            time.sleep(0.01)  # the pace of a finger on the trackpad
        return answered


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * share))]


def case_flood():
    measuring = harness.memory_measuring_binary()
    desktop = Desktop("clipboard-flood", sharing=True, program=measuring)
    try:
        pid = desktop.companion.process.pid
        lane = Lane(desktop.companion.port)
        for _attempt in range(60):  # the lane binds after the TCP listeners
            if lane.answer_time() is not None:
                break
        else:
            raise AssertionError("the plain lane never answered")

        async def body():
            async with desktop.connect() as phone:
                await receive_type(phone, "state.snapshot")
                await in_thread(desktop.xclip.offer, b"warm-up")
                await receive_type(phone, "clipboard.update")
                quiet = await in_thread(lane.times, 2.0)
                before = rss_kib(pid)
                huge = b"0123456789abcdef" * (4 << 20)  # 64 MiB
                offered = asyncio.ensure_future(in_thread(desktop.xclip.offer, huge))
                flooded = await in_thread(lane.times, 6.0)
                await offered
                flooded += await in_thread(lane.times, 2.0)
                grown = rss_kib(pid) - before
                # The refused owner was let finish, not left waiting: it answers again.
                assert b"UTF8_STRING" in await in_thread(desktop.xclip.paste, "TARGETS")
                await no_message_of_type(phone, "clipboard.update", 0.1)
                # The bridge is still there for the next copy.
                await in_thread(desktop.xclip.offer, b"after the flood")
                update = await receive_type(phone, "clipboard.update")
                assert update["text"] == "after the flood", update
                return quiet, flooded, grown

        quiet, flooded, grown = asyncio.run(asyncio.wait_for(body(), 150))
        assert None not in quiet and None not in flooded, "a datagram went unanswered"
        quiet_p99, flooded_p99 = percentile(quiet, 0.99), percentile(flooded, 0.99)
        print(f"lane answers: p99 {quiet_p99 * 1000:.1f} ms quiet, {flooded_p99 * 1000:.1f} ms "
              f"during the 64 MiB offer (max {max(flooded) * 1000:.1f} ms); RSS {grown:+} KiB")
        # The lane's usual time: a few milliseconds, with room for a loaded machine.
        assert flooded_p99 < max(0.05, quiet_p99 * 4), (quiet_p99, flooded_p99)
        if measuring:
            # Reading the selection would take 64 MiB at least.
            assert grown < 8 * 1024, grown
        desktop.finish()
    finally:
        desktop.close()


if __name__ == "__main__":
    harness.run_cases(globals(), "clipboard_test.py")
