"""The clipboard round trip, driven by bench/clipboard.sh: xclip offers a payload on a private
Xvfb and the phone's websocket receives it ("to phone"), then the phone sends it back and
`xclip -o` pastes it ("back"). Payloads above the 262144-byte limit, and pictures (shared text
only), never reach the phone: for those the time printed is that of the next small copy made
after the companion has passed the payload over, which shows that a refused payload holds
nothing up (compare the small text's time). Ends with the companion's peak resident
memory (VmHWM) beside its memory after start."""

import asyncio
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "integration"))
os.environ.setdefault("TESSARIX_IN_NETNS", "1")  # clipboard.sh runs inside scripts/netns-run

import clipboard_test as clip  # noqa: E402

ROUNDS = 5
MAX_TEXT = clip.MAX_TEXT


def memory_kib(pid, field):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no " + field)


def png_of(size):
    """A PNG signature and header followed by filler: what xclip offers as image/png."""
    head = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR"
    return head + bytes(n % 251 for n in range(size - len(head)))


def text_of(size, seed):
    """`size` bytes of UTF-8: one three-byte character first, ASCII after it."""
    line = f" round {seed} clipboard text"
    return ("✓" + line * (size // len(line) + 1)).encode()[:size]


async def round_trip(desktop, phone, data, seed):
    started = time.monotonic()
    await clip.in_thread(desktop.xclip.offer, data)
    update = await clip.receive_type(phone, "clipboard.update")
    to_phone = time.monotonic() - started
    assert update["text"].encode() == data, len(update["text"])
    back_text = data.decode()[:-1] + "!"
    item = {"type": "clipboard.update", "id": f"bench-item-{seed:04d}", "text": back_text,
            "source": "android"}
    started = time.monotonic()
    await phone.send(json.dumps(item))
    await clip.receive_type(phone, "clipboard.update")
    pasted = await clip.in_thread(desktop.xclip.paste)
    back = time.monotonic() - started
    assert pasted == back_text.encode(), len(pasted)
    return to_phone, back


async def refused(desktop, phone, data, target, seed):
    await clip.in_thread(desktop.xclip.offer, data, target)
    await asyncio.sleep(clip.SETTLE)  # the companion looks at the offer and passes it over
    started = time.monotonic()
    await clip.in_thread(desktop.xclip.offer, f"next copy {seed}".encode())
    update = await clip.receive_type(phone, "clipboard.update")
    assert update["text"] == f"next copy {seed}", update["text"][:80]
    return time.monotonic() - started


def main():
    desktop = clip.Desktop("bench-clipboard", sharing=True)
    pid = desktop.companion.process.pid
    try:
        async def body():
            async with desktop.connect() as phone:
                await clip.receive_type(phone, "state.snapshot")
                started_kib = memory_kib(pid, "VmRSS")
                print(f"clipboard round trips, median of {ROUNDS} (xclip on Xvfb <-> phone "
                      "websocket)")
                seed = 0
                for name, size in (("16 B text", 16), ("256 KiB text (the limit)", MAX_TEXT)):
                    times = []
                    for _ in range(ROUNDS):
                        seed += 1
                        times.append(await round_trip(desktop, phone, text_of(size, seed), seed))
                    to_phone = statistics.median(t[0] for t in times) * 1000
                    back = statistics.median(t[1] for t in times) * 1000
                    print(f"  {name:<26} to phone {to_phone:7.1f} ms   back {back:7.1f} ms")
                for name, data, target, why in (
                        ("1 MiB text", text_of(1 << 20, 0), None, "above the limit"),
                        ("4 MiB PNG", png_of(4 << 20), "image/png", "text only")):
                    times = []
                    for _ in range(ROUNDS):
                        seed += 1
                        times.append(await refused(desktop, phone, data, target, seed))
                    print(f"  {name:<26} not shared ({why}); the next copy reaches the "
                          f"phone in {statistics.median(times) * 1000:.1f} ms")
                peak = memory_kib(pid, "VmHWM")
                print(f"  companion memory: {started_kib / 1024:.1f} MiB after start, peak "
                      f"{peak / 1024:.1f} MiB (ratio {peak / started_kib:.2f})")

        asyncio.run(asyncio.wait_for(body(), 300))
        desktop.finish()
    finally:
        desktop.close()


if __name__ == "__main__":
    main()
