#!/usr/bin/python3
"""Reproduces what another local user can do through the second screen's stream metrics log, with
a real `tessarix --headless` streaming a second screen to a cable phone (the fake usbmuxd and the
private Xvfb of the second-screen cases), and prints the figures as JSON. Needs root (setpriv
plays the other user, uid 65534), Xvfb, xrandr and xdotool.

Each scenario gives the companion a TMPDIR that is a mode-1777 folder, as /tmp is, where the other
user planted something under the log's old name "Tessarix-stream-metrics.log":
  symlink  - a link to a file of the companion's user in a folder of its own (mode 0600);
  fifo     - a FIFO (mode 0666) that nobody reads;
  foreign  - a file of the other user (mode 0666);
  none     - nothing: where the log lands and its mode.
The companion's state home (XDG_STATE_HOME) is the harness's fresh "state" folder of the run.

    TESSARIX_BINARY=build/asan/src/main/tessarix tools/local_attacks/metrics_log.py [SCENARIO...]
"""

import json
import os
import queue
import stat
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import project_paths  # noqa: E402,F401  (the project's test helpers on the path)
import companion_harness as harness  # noqa: E402
import second_screen_test as screen  # noqa: E402

OTHER = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
NAME = "Tessarix-stream-metrics.log"
WATCH = 15.0


def plant(scenario, shared, victim):
    planted = os.path.join(shared, NAME)
    if scenario == "symlink":
        subprocess.run(OTHER + ["ln", "-s", victim, planted], check=True)
    elif scenario == "fifo":
        subprocess.run(OTHER + ["mkfifo", "-m", "0666", planted], check=True)
    elif scenario == "foreign":
        subprocess.run(OTHER + ["sh", "-c", f"umask 0; : > {planted}"], check=True)
    return planted


def unblock(planted):
    """Opens a planted FIFO for reading, so that a writer stuck on it goes on."""
    if os.path.exists(planted) and stat.S_ISFIFO(os.lstat(planted).st_mode):
        descriptor = os.open(planted, os.O_RDONLY | os.O_NONBLOCK)
        threading.Event().wait(1.0)
        os.close(descriptor)


def run(scenario):
    root = harness.new_folder("metrics-" + scenario)
    os.chmod(root, 0o711)  # the other user reaches the shared folder inside
    shared = os.path.join(root, "tmp")
    os.makedirs(shared)
    os.chmod(shared, 0o1777)
    private = os.path.join(root, "private")
    os.makedirs(private, mode=0o700)
    victim = os.path.join(private, "root-only.txt")
    with open(victim, "w") as file:
        file.write("untouched\n")
    os.chmod(victim, 0o600)
    os.environ["TMPDIR"] = shared
    planted = plant(scenario, shared, victim)
    figures = {"scenario": scenario}
    state_homes = []

    def body(usbmuxd, display):
        state_homes.append(os.path.join(os.path.dirname(usbmuxd.path), "state"))
        usbmuxd.wait_for("state.snapshot")
        usbmuxd.send({"type": "display.control", "action": "start", "width": 1280,
                      "height": 800, "framerate": 10})
        started = {}
        try:
            started = usbmuxd.wait_for("display.status")
        except queue.Empty:
            pass
        figures["start_answered"] = bool(started)
        frames = 0
        deadline = WATCH
        while True:
            try:
                usbmuxd.media.get(timeout=deadline if frames == 0 else 1.0)
                frames += 1
                if frames >= 30:
                    break
            except queue.Empty:
                break
        figures["video_frames"] = frames
        usbmuxd.send({"type": "display.control", "action": "stop"})
        try:
            figures["stop_answered"] = usbmuxd.wait_for("display.status")["active"] is False
        except queue.Empty:
            figures["stop_answered"] = False
            unblock(planted)

    try:
        screen.with_second_screen("metrics-" + scenario, body)
        figures["companion_stopped_cleanly"] = True
    except (AssertionError, subprocess.TimeoutExpired) as error:
        figures["companion_stopped_cleanly"] = f"no: {type(error).__name__}"
    finally:
        unblock(planted)
    with open(victim) as file:
        figures["victim_lines_added"] = len(file.read().splitlines()) - 1
    if scenario == "foreign":
        with open(planted) as file:
            figures["lines_in_the_other_users_file"] = len(file.read().splitlines())
    found = {}
    state_home = state_homes[0] if state_homes else shared
    for folder in (shared, state_home):
        for where, _, files in os.walk(folder):
            for name in files:
                if name == NAME:
                    path = os.path.join(where, name)
                    info = os.lstat(path)
                    found[os.path.relpath(path, os.path.dirname(folder))] = {
                        "mode": oct(stat.S_IMODE(info.st_mode)),
                        "owner": info.st_uid,
                        "kind": "link" if stat.S_ISLNK(info.st_mode) else
                                "fifo" if stat.S_ISFIFO(info.st_mode) else "file"}
    figures["log_files"] = found
    if os.path.isdir(os.path.join(state_home, "tessarix")):
        figures["state_folder_mode"] = oct(stat.S_IMODE(os.stat(os.path.join(state_home,
                                                                            "tessarix")).st_mode))
    return figures


def main():
    if os.getuid() != 0:
        sys.exit("needs root: the other user is played through setpriv")
    harness.ensure_private_network()
    scenarios = sys.argv[1:] or ["symlink", "fifo", "foreign", "none"]
    print(json.dumps([run(scenario) for scenario in scenarios], indent=2))


if __name__ == "__main__":
    main()
