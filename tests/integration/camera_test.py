"""The phone camera against a real `tessarix --headless`: a python phone paired in
paired-devices.json claims the camera with "camera.status", streams H.264 made by ffmpeg
(libx264) as kind-1 media frames over the websocket, and python readers on the camera bridge
(127.0.0.1:35890) take the decoded pictures. Local floods of the bridge, from this user and
from another one, leave the companion serving.

The bridge's port is fixed, so each case runs in a network namespace of its own.
"""

import asyncio
import json
import os
import resource
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import companion_harness as harness  # noqa: E402
import hostile_clients as clients  # noqa: E402
import websockets  # noqa: E402

PHONE = "a" * 64
TABLET = "b" * 64
BRIDGE = ("127.0.0.1", 35890)
HEADER_SIZE = 128
RECEIVE_LIMIT = 30.0
CAPTURE = {
    "position": "back", "width": 640, "height": 480, "fps": 30, "rotation": 0,
    "modes": [{"position": "back", "width": 640, "height": 480, "frameRates": [30]}],
}


def device(token, platform, name):
    return {"token": token, "device": {"id": "id-" + token[:8], "name": name,
                                       "platform": platform,
                                       "pairedAt": "2024-01-01T00:00:00.000Z"}}


def make_stream(width, height, frames):
    """Access units of an Annex B stream from libx264, split at its access unit delimiters."""
    folder = tempfile.mkdtemp(prefix="camera-stream-", dir=os.environ.get("TESSARIX_TEST_TMP"))
    path = os.path.join(folder, "cam.h264")
    subprocess.run(
        ["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         f"testsrc=size={width}x{height}:rate=30", "-frames:v", str(frames), "-c:v", "libx264",
         "-preset", "ultrafast", "-tune", "zerolatency", "-pix_fmt", "yuv420p",
         "-x264-params", "aud=1:keyint=10", "-bsf:v", "h264_mp4toannexb", "-f", "h264", path],
        check=True)
    return access_units(open(path, "rb").read())


def access_units(data):
    """An Annex B stream with access unit delimiters, cut before each delimiter."""
    delimiter = b"\x00\x00\x00\x01\x09"
    starts = []
    at = data.find(delimiter)
    while at >= 0:
        starts.append(at)
        at = data.find(delimiter, at + 1)
    return [data[begin:end] for begin, end in zip(starts, starts[1:] + [len(data)])]


class Bits:
    """The bits of one NAL unit's payload, written most significant first, with H.264's
    Exp-Golomb codes."""

    def __init__(self):
        self.bits = []

    def put(self, value, count):
        self.bits.extend((value >> k) & 1 for k in range(count - 1, -1, -1))

    def ue(self, value):
        coded = value + 1
        length = coded.bit_length() - 1
        self.put(0, length)
        self.put(coded, length + 1)

    def se(self, value):
        self.ue(2 * value - 1 if value > 0 else -2 * value)

    def nal(self, header):
        """The unit with its start code, stop bit and emulation prevention bytes."""
        bits = self.bits + [1]
        bits += [0] * (-len(bits) % 8)
        raw = bytes(int("".join(map(str, bits[k:k + 8])), 2) for k in range(0, len(bits), 8))
        out = bytearray(b"\x00\x00\x00\x01" + bytes([header]))
        zeros = 0
        for byte in raw:
            if zeros >= 2 and byte <= 3:
                out.append(3)
                zeros = 0
            zeros = zeros + 1 if byte == 0 else 0
            out.append(byte)
        return bytes(out)


# One macroblock of an I slice: Intra 16x16 with DC prediction and no coefficients (mb_type 3,
# chroma prediction DC, no QP change, an empty DC block): a flat grey block in one byte.
GREY_MACROBLOCK = [0, 0, 1, 0, 0, 1, 1, 1]


def grey_idr(width, height, macroblocks=None):
    """A Baseline access unit: SPS and PPS for a picture of `width` x `height`, then an IDR slice
    of `macroblocks` grey macroblocks (the whole picture when None). Whole, it decodes cleanly
    with `ffmpeg -err_detect explode`; cut short, it still announces the whole size."""
    sps = Bits()
    sps.put(66, 8)
    sps.put(0, 8)
    sps.put(51, 8)
    for value in (0, 0, 2, 1):  # set id, log2_max_frame_num - 4, POC type 2, reference frames
        sps.ue(value)
    sps.put(0, 1)
    sps.ue(width // 16 - 1)
    sps.ue(height // 16 - 1)
    sps.put(0b1100, 4)  # frames only, direct 8x8 inference, no cropping, no VUI
    pps = Bits()
    for value in (0, 0):
        pps.ue(value)
    pps.put(0, 2)  # CAVLC, no field order
    for value in (0, 0, 0):
        pps.ue(value)
    pps.put(0, 3)  # no weighted prediction
    for value in (0, 0, 0):
        pps.se(value)
    pps.put(0b100, 3)  # deblocking control present, no constrained intra, no redundant count
    count = (width // 16) * (height // 16) if macroblocks is None else macroblocks
    slice_ = Bits()
    for value in (0, 7, 0):  # first macroblock, slice type I, PPS
        slice_.ue(value)
    slice_.put(0, 4)  # frame_num
    slice_.ue(0)  # idr_pic_id
    slice_.put(0, 2)  # dec_ref_pic_marking
    slice_.se(0)  # slice_qp_delta
    slice_.ue(1)  # no deblocking
    slice_.bits += GREY_MACROBLOCK * count
    return sps.nal(0x67) + pps.nal(0x68) + slice_.nal(0x65)


def media_frame(kind, sequence, payload):
    return b"TXMP" + struct.pack(">BBHIIQ", kind, 0, 0, len(payload), sequence,
                                 int(time.time() * 1_000_000)) + payload


class BridgeReader:
    """A reader of the camera bridge: checks every header and keeps the sizes it saw."""

    def __init__(self):
        deadline = time.monotonic() + RECEIVE_LIMIT
        while True:
            try:
                self.socket = socket.create_connection(BRIDGE, timeout=RECEIVE_LIMIT)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def read_exactly(self, count):
        chunks = []
        while count > 0:
            chunk = self.socket.recv(min(count, 1 << 20))
            assert chunk, "the bridge closed the connection"
            chunks.append(chunk)
            count -= len(chunk)
        return b"".join(chunks)

    def read_frame(self):
        header = self.read_exactly(HEADER_SIZE)
        assert header[0:4] == b"EKAV" and header[20:24] == b"ARGB", header[:24]
        version, width, height, stride = struct.unpack_from("<4I", header, 4)
        (length,) = struct.unpack_from("<I", header, 48)
        assert version == 1 and stride == width * 4 and length == width * height * 4
        assert header[24:48] == bytes(24) and header[52:128] == bytes(76)
        pixels = self.read_exactly(length)
        return width, height, pixels

    def close(self):
        self.socket.close()


class CameraCompanion:
    def __init__(self, name, preexec=None):
        root = harness.new_folder(name)
        config = os.path.join(root, "config")
        os.makedirs(config)
        with open(os.path.join(config, "paired-devices.json"), "w") as file:
            json.dump([device(PHONE, "android", "Phone"), device(TABLET, "ios", "Tablet")], file)
        self.companion = harness.start_serving_companion(config, os.path.join(root, "data"),
                                                         preexec)
        self.url = f"ws://127.0.0.1:{self.companion.port}/ws?token="

    def finish(self):
        code = self.companion.stop()
        assert code == 0, self.companion.stderr.text()
        harness.assert_clean_stderr(self.companion.stderr.text())

    def kill(self):
        self.companion.kill()


async def receive_type(client, wanted):
    while True:
        message = json.loads(await asyncio.wait_for(client.recv(), RECEIVE_LIMIT))
        if message.get("type") == wanted:
            return message


async def claim_camera(client):
    await client.send(json.dumps({"type": "camera.status", "active": True,
                                  "cameraPosition": "back", "capture": CAPTURE}))
    reply = await receive_type(client, "camera.status")
    assert reply["active"] is True and reply["allowed"] is True, reply
    assert reply["error"] is None and reply["cameraPosition"] == "back", reply
    assert reply["audioVersion"] == 1 and reply["audioSupported"] is False, reply


async def stream_until(phone, units, done, first_sequence=0):
    """Sends the units at 30 per second, from the start again when they run out, until `done`
    (a future) is resolved: on a loaded machine the intake drops late units and waits for the
    next keyframe, as it should, so a test waits for pictures rather than counting units."""
    sequence = first_sequence
    deadline = time.monotonic() + RECEIVE_LIMIT
    while not done.done() and time.monotonic() < deadline:
        await phone.send(media_frame(1, sequence, units[(sequence - first_sequence) % len(units)]))
        sequence += 1
        await asyncio.sleep(1 / 30)
    return sequence


async def picture_while_streaming(phone, units, reader, first_sequence=0):
    """The first whole picture `reader` takes while the phone streams `units`, and the sequence
    number after the last unit sent."""
    pending = asyncio.get_running_loop().run_in_executor(None, reader.read_frame)
    sequence = await stream_until(phone, units, pending, first_sequence)
    return await asyncio.wait_for(pending, RECEIVE_LIMIT), sequence


def run(coroutine):
    asyncio.run(asyncio.wait_for(coroutine, 180))


def case_stream_reaches_the_bridge():
    """Pictures of the phone's size come out of the bridge, for two readers at once; a second
    phone is refused the camera while the first holds it."""
    units = make_stream(640, 480, 45)
    camera = CameraCompanion("camera-stream")
    try:
        async def body():
            phone = await websockets.connect(camera.url + PHONE, max_size=None)
            await claim_camera(phone)
            readers = [BridgeReader(), BridgeReader()]
            loop = asyncio.get_running_loop()
            pending = asyncio.gather(*[loop.run_in_executor(None, reader.read_frame)
                                       for reader in readers])
            await stream_until(phone, units, pending)
            frames = await asyncio.wait_for(pending, RECEIVE_LIMIT)
            for width, height, pixels in frames:
                assert (width, height) == (640, 480)
                assert len(pixels) == 640 * 480 * 4
                # libx264's test picture is not black, and every alpha byte is opaque.
                assert any(pixels[k] > 16 for k in range(0, len(pixels), 4 * 97))
                assert all(pixels[k] == 255 for k in range(3, len(pixels), 4 * 101))
            for reader in readers:
                reader.close()

            tablet = await websockets.connect(camera.url + TABLET, max_size=None)
            await tablet.send(json.dumps({"type": "camera.status", "active": True}))
            refused = await receive_type(tablet, "camera.status")
            assert refused["active"] is False and refused["allowed"] is False, refused
            assert refused["error"] == "camera_unavailable", refused
            await tablet.close()
            await phone.close()

        run(body())
        camera.finish()
    finally:
        camera.kill()


def case_rotation_turns_the_picture():
    """A phone that reports a quarter turn gets its 640 x 480 stream published as 480 x 640."""
    units = make_stream(640, 480, 20)
    camera = CameraCompanion("camera-rotation")
    try:
        async def body():
            phone = await websockets.connect(camera.url + PHONE, max_size=None)
            capture = dict(CAPTURE, rotation=90)
            await phone.send(json.dumps({"type": "camera.status", "active": True,
                                         "capture": capture}))
            reply = await receive_type(phone, "camera.status")
            assert reply["active"] is True, reply
            reader = BridgeReader()
            (width, height, _), _ = await picture_while_streaming(phone, units, reader)
            assert (width, height) == (480, 640)
            reader.close()
            await phone.close()

        run(body())
        camera.finish()
    finally:
        camera.kill()


def case_lost_units_ask_for_a_keyframe():
    """Once the decoder has pictures, damaged units and bursts that overflow the decoder's queue
    make the companion ask the phone for a keyframe."""
    units = make_stream(320, 240, 30)
    camera = CameraCompanion("camera-keyframe")
    try:
        async def body():
            phone = await websockets.connect(camera.url + PHONE, max_size=None)
            await claim_camera(phone)
            reader = BridgeReader()
            _, sequence = await picture_while_streaming(phone, units, reader)
            # Slices that no decoder can read, among bursts the queue cannot hold, break the
            # chain; the phone is asked for a keyframe at a later unit.
            broken = b"\x00\x00\x00\x01\x41" + bytes(range(256)) * 8
            asked = asyncio.ensure_future(receive_type(phone, "camera.control"))
            deadline = time.monotonic() + RECEIVE_LIMIT
            while not asked.done() and time.monotonic() < deadline:
                await phone.send(media_frame(1, sequence, broken))
                for unit in units[1:9]:
                    sequence += 1
                    await phone.send(media_frame(1, sequence, unit))
                sequence += 1
                await asyncio.sleep(0.1)
            control = await asyncio.wait_for(asked, RECEIVE_LIMIT)
            assert control == {"type": "camera.control", "targetToken": PHONE,
                               "action": "keyframe"}, control
            reader.close()
            await phone.close()

        run(body())
        camera.finish()
    finally:
        camera.kill()


def peak_and_current_kib(pid):
    fields = {}
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            name, _, value = line.partition(":")
            fields[name] = value
    return int(fields["VmHWM"].split()[0]), int(fields["VmRSS"].split()[0])


# A few bytes may announce a picture hundreds of megabytes large; the companion's peak may grow by
# no more than this over a stream of them.
OVERSIZED_GROWTH_KIB = 50 * 1024
OVERSIZED_STREAMS = (("a 47-byte unit announcing 16240 x 16240", grey_idr(16240, 16240, 16)),
                     ("a whole 16240 x 16240 IDR picture", grey_idr(16240, 16240)),
                     ("a whole 8192 x 8192 IDR picture", grey_idr(8192, 8192)))


def case_oversized_pictures_are_refused_before_decoding():
    """A paired phone that streams keyframes announcing pictures past the camera's 4096-pixel
    sides (cut short after their parameter sets, or whole) gets nothing on the bridge, the
    companion's peak memory stays within 50 MB of what it was before, and the phone's valid
    stream afterwards reaches the bridge at once. The memory is measured on a build without the
    sanitizer (TESSARIX_PLAIN_BINARY)."""
    assert len(OVERSIZED_STREAMS[0][1]) == 47
    plain = os.environ.get("TESSARIX_PLAIN_BINARY")
    if plain:
        harness.BINARY = plain
    else:
        print("memory not checked: no build without the sanitizer")
    units = make_stream(320, 240, 30)
    camera = CameraCompanion("camera-oversized")
    pid = camera.companion.process.pid
    try:
        async def body():
            phone = await websockets.connect(camera.url + PHONE, max_size=None)
            await claim_camera(phone)
            reader = BridgeReader()
            _, sequence = await picture_while_streaming(phone, units, reader)
            _, before = peak_and_current_kib(pid)
            # A reader of its own for the refused units, once the valid stream's last pictures
            # have gone by.
            reader.close()
            await asyncio.sleep(1)
            reader = BridgeReader()

            reader.socket.settimeout(0.05)
            for what, unit in OVERSIZED_STREAMS:
                # Two seconds of such keyframes at 15 a second: each is refused on its own.
                for _ in range(30):
                    await phone.send(media_frame(1, sequence, unit))
                    sequence += 1
                    await asyncio.sleep(1 / 15)
                # Nothing of them reached the bridge: the reader has no bytes waiting.
                try:
                    leaked = reader.socket.recv(1)
                except socket.timeout:
                    leaked = None
                assert leaked is None, what + " reached the bridge"
                peak, _ = peak_and_current_kib(pid)
                print(f"{what}: peak {peak // 1024} MB, {before // 1024} MB before")
                if plain:
                    assert peak - before <= OVERSIZED_GROWTH_KIB, (what, before, peak)
            reader.socket.settimeout(RECEIVE_LIMIT)

            # The valid stream again: its first keyframe decodes, the picture is its own size.
            started = time.monotonic()
            (width, height, _), _ = await picture_while_streaming(phone, units, reader, sequence)
            assert (width, height) == (320, 240)
            assert time.monotonic() - started < 5, time.monotonic() - started
            reader.close()
            await phone.close()

        run(body())
        camera.finish()
    finally:
        camera.kill()


# The bridge's readers at once (camera/camera_bridge.h) and its whole share of descriptors
# (core/connection_gate.h).
BRIDGE_READERS = 4
BRIDGE_DESCRIPTORS = 8
# Far more connections than the companion may open descriptors.
DESCRIPTOR_LIMIT = 256
FLOOD = 600
OTHER_USER = 65534
# Another user's flood of COUNT connections: it reports how many of them the companion closed,
# once all are or a minute has passed, and then holds the rest for HOLD seconds.
#     python3 -c OTHER_USER_FLOOD COUNT HOLD
OTHER_USER_FLOOD = """
import select, socket, sys, time
held = []
for _ in range(int(sys.argv[1])):
    connection = socket.socket()
    connection.settimeout(10)
    try:
        connection.connect(("127.0.0.1", 35890))
        held.append(connection)
    except OSError:
        connection.close()
closed = set()
deadline = time.monotonic() + 60
while len(closed) < len(held) and time.monotonic() < deadline:
    poller = select.poll()
    for k, connection in enumerate(held):
        if k not in closed:
            poller.register(connection.fileno(), select.POLLIN | select.POLLHUP)
    by_fd = {connection.fileno(): k for k, connection in enumerate(held)}
    for fd, _ in poller.poll(1000):
        try:
            if held[by_fd[fd]].recv(1) == b"":
                closed.add(by_fd[fd])
        except OSError:
            closed.add(by_fd[fd])
print(len(held), len(closed), flush=True)
time.sleep(float(sys.argv[2]))
"""


def descriptor_limit():
    resource.setrlimit(resource.RLIMIT_NOFILE, (DESCRIPTOR_LIMIT, DESCRIPTOR_LIMIT))


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def closed_by_the_bridge(flood, expected):
    """Waits until `expected` of the flood's connections have been closed by the bridge (a reset
    or the end of the stream); answers those closed and those still open then."""
    deadline = time.monotonic() + RECEIVE_LIMIT
    while True:
        reset, closed, still_open = clients.classify(flood, 1.0)
        if len(reset) + len(closed) >= expected or time.monotonic() > deadline:
            return len(reset) + len(closed), len(still_open)


def assert_serving(camera):
    """The phone's status, a websocket snapshot and a TLS request all answer."""
    port = camera.companion.port
    assert clients.http_request(port, "/device/status?token=" + PHONE, timeout=RECEIVE_LIMIT)[0] \
        == 200
    assert clients.http_request(port + 3, "/device/status?token=" + PHONE,
                                context=clients.insecure_context(), timeout=RECEIVE_LIMIT)[0] == 200

    async def snapshot():
        client = await websockets.connect(camera.url + TABLET, max_size=None)
        await receive_type(client, "state.snapshot")
        await client.close()

    run(snapshot())


def read_once_admitted():
    """A reader that connects again 300 ms after a refused or ended connection, as the media
    source does, until it has a whole picture."""
    deadline = time.monotonic() + RECEIVE_LIMIT
    while True:
        try:
            reader = BridgeReader()
            try:
                return reader.read_frame()
            finally:
                reader.close()
        except (OSError, AssertionError):
            if time.monotonic() > deadline:
                raise
            time.sleep(0.3)


def case_idle_readers_give_way_while_the_camera_is_off():
    """Four connections of this user that read nothing hold every place of the bridge while the
    phone's camera is claimed but sends nothing: a media source that connects then takes the
    place of the oldest of them instead of being refused, stays connected, and gets the phone's
    pictures once they flow."""
    units = make_stream(320, 240, 30)
    camera = CameraCompanion("camera-idle-readers")
    try:
        async def body():
            phone = await websockets.connect(camera.url + PHONE, max_size=None)
            await claim_camera(phone)
            loop = asyncio.get_running_loop()
            idle = await loop.run_in_executor(None, clients.open_idle, BRIDGE[1], "127.0.0.1",
                                              BRIDGE_READERS)
            _, _, still_open = clients.classify(idle, 0.5)
            assert len(still_open) == BRIDGE_READERS, len(still_open)

            reader = BridgeReader()
            reader.socket.settimeout(1.0)
            try:
                ended = reader.socket.recv(1) == b""
            except socket.timeout:
                ended = False
            assert not ended, "the bridge refused the media source"
            closed, still_open = await loop.run_in_executor(None, closed_by_the_bridge, idle, 1)
            assert (closed, still_open) == (1, BRIDGE_READERS - 1), (closed, still_open)

            reader.socket.settimeout(RECEIVE_LIMIT)
            (width, height, _), _ = await picture_while_streaming(phone, units, reader)
            assert (width, height) == (320, 240)
            reader.close()
            clients.close_all(idle)
            await phone.close()

        run(body())
        camera.finish()
    finally:
        camera.kill()


def case_bridge_floods_leave_the_companion_serving():
    """Under a limit of 256 descriptors, 600 idle connections to the bridge from this user keep
    only the bridge's few readers, and 600 from another user are all refused; HTTP, websockets and
    TLS answer throughout, the companion's descriptors grow by the bridge's share at most, and
    once frames flow a reader that keeps up gets pictures again."""
    clients.raise_own_descriptor_limit()
    camera = CameraCompanion("camera-bridge-flood", descriptor_limit)
    units = make_stream(320, 240, 30)
    pid = camera.companion.process.pid
    try:
        async def body():
            phone = await websockets.connect(camera.url + PHONE, max_size=None)
            await claim_camera(phone)
            loop = asyncio.get_running_loop()
            pending = loop.run_in_executor(None, read_once_admitted)
            await stream_until(phone, units, pending)
            await asyncio.wait_for(pending, RECEIVE_LIMIT)
            before = descriptors(pid)

            # This user's flood, with no frame flowing: the first few are readers, the rest are
            # closed as soon as they are accepted.
            flood = await loop.run_in_executor(None, clients.open_idle, BRIDGE[1], "127.0.0.1",
                                               FLOOD)
            closed, still_open = await loop.run_in_executor(None, closed_by_the_bridge, flood,
                                                            FLOOD - BRIDGE_READERS)
            assert (closed, still_open) == (FLOOD - BRIDGE_READERS, BRIDGE_READERS), \
                (closed, still_open)
            assert descriptors(pid) <= before + BRIDGE_DESCRIPTORS, (before, descriptors(pid))
            await loop.run_in_executor(None, assert_serving, camera)

            # Once frames flow, the idle readers are dropped and the media source gets in.
            pending = loop.run_in_executor(None, read_once_admitted)
            await stream_until(phone, units, pending)
            width, height, _ = await asyncio.wait_for(pending, RECEIVE_LIMIT)
            assert (width, height) == (320, 240)
            clients.close_all(flood)

            if os.getuid() == 0:
                other = await asyncio.create_subprocess_exec(
                    "setpriv", f"--reuid={OTHER_USER}", f"--regid={OTHER_USER}",
                    "--clear-groups", "/usr/bin/python3", "-c", OTHER_USER_FLOOD, str(FLOOD), "0",
                    stdout=asyncio.subprocess.PIPE)
                held, refused = map(int, (await asyncio.wait_for(other.stdout.readline(),
                                                                 90)).split())
                await other.wait()
                assert (held, refused) == (FLOOD, FLOOD), (held, refused)
                await loop.run_in_executor(None, assert_serving, camera)
                pending = loop.run_in_executor(None, read_once_admitted)
                await stream_until(phone, units, pending)
                await asyncio.wait_for(pending, RECEIVE_LIMIT)
            await phone.close()

        started = time.monotonic()
        run(body())
        camera.finish()
        lines = camera.companion.stderr.text().splitlines()
        windows = 1 + int((time.monotonic() - started) / 10)
        refusals = [line for line in lines if line.startswith("[tessarix-camera-bridge] Refused")]
        assert 1 <= len(refusals) <= 2 * windows, refusals
        assert not any("Accept error" in line for line in lines), lines
    finally:
        camera.kill()


if __name__ == "__main__":
    harness.ensure_own_network()
    harness.run_cases(globals(), "camera_test.py")
