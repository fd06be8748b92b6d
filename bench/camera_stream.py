#!/usr/bin/python3
"""The phone camera measured from outside: a phone-like High-profile 1080p30 stream (libx264
veryfast at 8 Mbit/s without B-frames, 300 pictures) goes from a paired python phone over the
websocket into a real `tessarix --headless`, and one reader takes every picture off the camera
bridge. Measured on the companion while it streams: its CPU time (user and system, every thread),
and the camera's decoder thread's minor page faults and CPU per picture. Beside it, in the same
run, `ffmpeg -threads 1` decodes the same stream, converts it to BGRA and writes it into a pipe
that is read and thrown away; the ratio of the two CPU times is the aim (at most 1.0), as is
fewer than 100 page faults a picture on the decoder thread.

Environment: TESSARIX_BINARY the program (a build without the sanitizer: the sanitizer's own
work would be measured otherwise)."""
import asyncio
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "integration"))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import camera_test as camera  # noqa: E402  (the phone, the bridge reader, the stream cutting)
import companion_harness as harness  # noqa: E402
import websockets  # noqa: E402

WIDTH, HEIGHT, FRAMES, RATE = 1920, 1080, 300, 30
AIM_RATIO = 1.0
AIM_FAULTS = 100
TICKS = os.sysconf("SC_CLK_TCK")


def make_stream(folder):
    path = os.path.join(folder, "phone.h264")
    subprocess.run(
        ["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         f"testsrc2=size={WIDTH}x{HEIGHT}:rate={RATE},noise=alls=12:allf=t", "-frames:v",
         str(FRAMES), "-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high", "-bf", "0",
         "-b:v", "8M", "-maxrate", "8M", "-bufsize", "4M", "-pix_fmt", "yuv420p",
         "-x264-params", "aud=1:keyint=60", "-bsf:v", "h264_mp4toannexb", "-f", "h264", path],
        check=True)
    return path, camera.access_units(open(path, "rb").read())


def threads_of(pid):
    """Per thread: its name, minor faults and CPU seconds."""
    found = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as file:
                text = file.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        found[tid] = (name, int(fields[7]), (int(fields[11]) + int(fields[12])) / TICKS)
    return found


def process_cpu(pid):
    with open(f"/proc/{pid}/stat") as file:
        fields = file.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def measure_companion(units):
    companion = camera.CameraCompanion("camera-stream-bench")
    pid = companion.companion.process.pid
    try:
        result = {}

        async def body():
            phone = await websockets.connect(companion.url + camera.PHONE, max_size=None)
            await camera.claim_camera(phone)
            reader = camera.BridgeReader()
            frames = []
            done = threading.Event()

            def read():
                try:
                    while not done.is_set():
                        frames.append(reader.read_frame()[:2])
                except (OSError, AssertionError):
                    pass

            taking = threading.Thread(target=read)
            taking.start()
            # One second of the stream first: the decoder libraries are loaded and the picture
            # buffers made before the measurement starts.
            sequence = 0
            for unit in units[:RATE]:
                await phone.send(camera.media_frame(1, sequence, unit))
                sequence += 1
                await asyncio.sleep(1 / RATE)
            await asyncio.sleep(0.5)
            before_threads = threads_of(pid)
            before_cpu = process_cpu(pid)
            before_frames = len(frames)
            started = time.monotonic()
            for k, unit in enumerate(units):
                await phone.send(camera.media_frame(1, sequence, unit))
                sequence += 1
                delay = started + (k + 1) / RATE - time.monotonic()
                if delay > 0:
                    await asyncio.sleep(delay)
            await asyncio.sleep(0.5)
            after_threads = threads_of(pid)
            result["cpu"] = process_cpu(pid) - before_cpu
            result["pictures"] = len(frames) - before_frames
            result["sizes"] = set(frames)
            decoder = [tid for tid, (name, _, _) in after_threads.items()
                       if name.startswith("tessarix-camera") and tid in before_threads]
            busiest = max(decoder, key=lambda tid: after_threads[tid][2] - before_threads[tid][2])
            result["decoder_faults"] = after_threads[busiest][1] - before_threads[busiest][1]
            result["decoder_cpu"] = after_threads[busiest][2] - before_threads[busiest][2]
            others = {}
            for tid, (name, _, cpu) in after_threads.items():
                if tid in before_threads and tid != busiest:
                    others[name] = others.get(name, 0) + cpu - before_threads[tid][2]
            result["other_threads"] = others
            done.set()
            reader.close()
            taking.join()
            await phone.close()

        asyncio.run(body())
        companion.finish()
        return result
    finally:
        companion.kill()


def measure_ffmpeg(path):
    """ffmpeg on one thread: decode, BGRA, into a pipe that is read and dropped."""
    process = subprocess.Popen(
        ["ffmpeg", "-loglevel", "error", "-nostdin", "-threads", "1", "-i", path, "-f", "rawvideo",
         "-pix_fmt", "bgra", "pipe:1"], stdout=subprocess.PIPE)
    read = 0
    while True:
        chunk = process.stdout.read(1 << 20)
        if not chunk:
            break
        read += len(chunk)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    assert process.returncode == 0, process.returncode
    assert read == WIDTH * HEIGHT * 4 * FRAMES, read
    return usage.ru_utime + usage.ru_stime


def main():
    if not harness.BINARY:
        print("camera_stream: skipped: TESSARIX_BINARY is not set")
        return 77
    if harness.is_sanitized():
        print("camera_stream: the program is built with the sanitizer: its CPU is the sanitizer's")
    folder = tempfile.mkdtemp(prefix="camera-stream-")
    path, units = make_stream(folder)
    assert len(units) == FRAMES, len(units)
    ours = measure_companion(units)
    theirs = measure_ffmpeg(path)
    pictures = max(ours["pictures"], 1)
    ratio = ours["cpu"] / theirs
    faults = ours["decoder_faults"] / pictures
    print(f"camera_stream: {FRAMES} pictures of {WIDTH}x{HEIGHT} High profile sent at {RATE} Hz; "
          f"{ours['pictures']} reached the bridge reader (sizes {sorted(ours['sizes'])})")
    print(f"camera_stream: companion CPU {ours['cpu']:.2f} s ({1000 * ours['cpu'] / pictures:.1f} "
          f"ms a picture); ffmpeg -threads 1 decode + BGRA + pipe {theirs:.2f} s "
          f"({1000 * theirs / FRAMES:.1f} ms a picture); ratio {ratio:.2f} (aim <= {AIM_RATIO})")
    print(f"camera_stream: decoder thread {1000 * ours['decoder_cpu'] / pictures:.1f} ms CPU and "
          f"{faults:.0f} minor page faults a picture (aim < {AIM_FAULTS})")
    busy = sorted(ours["other_threads"].items(), key=lambda item: -item[1])[:4]
    print("camera_stream: other threads' CPU: " + ", ".join(
        f"{name} {1000 * cpu / pictures:.2f} ms a picture" for name, cpu in busy))
    met = ours["pictures"] >= FRAMES * 0.95 and ratio <= AIM_RATIO and faults < AIM_FAULTS
    print("camera_stream: aims " + ("met" if met else "NOT met"))
    return 0


if __name__ == "__main__":
    harness.ensure_own_network()
    sys.exit(main())
