#!/usr/bin/python3
"""Reproduces two file faults of a real `tessarix --headless` and prints the figures as JSON:

- the modes of everything the program creates when started under umask 000 (its folders, the
  folders above them that it makes on the way, desktop-id, the stores, the data-protection key);
- the ".tmp" files that interrupted atomic writes leave behind: the companion is killed with
  SIGKILL ten times while devices pair (each pairing rewrites paired-devices.json), and the
  temporary files are counted after the kills and again once a fresh start is serving.

    TESSARIX_BINARY=build/asan/src/main/tessarix tools/local_attacks/file_modes.py [KILLS]
"""

import json
import os
import random
import re
import signal
import stat
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import project_paths  # noqa: E402,F401  (the project's test helpers on the path)
import companion_harness as harness  # noqa: E402
import hostile_pairing_test as pairing  # noqa: E402

TEMPORARY = re.compile(r"\.[0-9a-f-]{16,36}\.tmp$")


def modes_below(root):
    modes = {}
    for folder, names, files in os.walk(root):
        for name in names + files:
            path = os.path.join(folder, name)
            modes[os.path.relpath(path, root)] = oct(stat.S_IMODE(os.lstat(path).st_mode))
    return modes


def temporaries(root):
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, files in os.walk(root) for name in files
                  if TEMPORARY.search(name))


def pair_until_killed(companion, pin, stop):
    k = 0
    while not stop.is_set():
        try:
            pairing.confirm(companion.port, pin, pairing.loopback(k))
        except (OSError, ValueError):
            return
        k += 1


def main():
    kills = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    harness.ensure_private_network()
    root = harness.new_folder("file-modes")
    os.umask(0)
    config = os.path.join(root, "made", "config")
    data = os.path.join(root, "xdg-data")
    figures = {}

    companion = harness.start_serving_companion(config, data)
    try:
        pin = pairing.PIN_LINE.search(companion.stdout.text()).group(1)
        status, body = pairing.confirm(companion.port, pin, pairing.loopback(0))
        assert status == 200, body
        figures["modes_under_umask_000"] = modes_below(root)
        assert companion.stop() == 0
    finally:
        companion.kill()

    for _ in range(kills):
        companion = harness.start_serving_companion(config, data)
        pin = pairing.PIN_LINE.search(companion.stdout.text()).group(1)
        stop = threading.Event()
        pairer = threading.Thread(target=pair_until_killed, args=(companion, pin, stop))
        pairer.start()
        # Somewhere within the first pairings' writes.
        threading.Event().wait(random.uniform(0.05, 0.6))
        companion.process.send_signal(signal.SIGKILL)
        companion.wait_exit()
        stop.set()
        pairer.join()
    figures["temporaries_after_kills"] = temporaries(root)
    companion = harness.start_serving_companion(config, data)
    try:
        figures["temporaries_after_a_fresh_start"] = temporaries(root)
        with open(os.path.join(config, "paired-devices.json")) as stored:
            figures["paired_devices_whole"] = isinstance(json.load(stored), list)
        assert companion.stop() == 0
    finally:
        companion.kill()
    print(json.dumps(figures, indent=2))


if __name__ == "__main__":
    main()
