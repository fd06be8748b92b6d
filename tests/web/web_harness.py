"""What the browser tests share: the embedded files served by the window's own resolver
(shell_test_server), the page's bridge to the real desktop commands, the real companion of the
desktop set-up that the page's session talks to, paired phones, and the run of one browser case
(a function of a .mjs file beside the test, run by node with playwright-core).

Each case runs in a network namespace of its own: the page's origin is http://tessarix.localhost
(port 80) and the companion serves on the program's own port 4177, as in the window.
"""

import asyncio
import json
import os
import signal
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "integration"))
import companion_harness as harness  # noqa: E402

SERVER = os.environ.get("SHELL_TEST_SERVER", "")
WEB_DIR = os.environ.get("TESSARIX_WEB_DIR", "")
SHOT_DIR = os.environ.get("TESSARIX_TEST_SHOTS", "")
ORIGIN = "http://tessarix.localhost"
PHONE = "e" * 64
TABLET = "f" * 64
LIMIT = 60.0


def seeded_folders(name):
    root = harness.new_folder(name)
    config = os.path.join(root, "config")
    os.makedirs(config)
    devices = [
        {"token": PHONE, "device": {"id": "6b1f3c1e-0000-4000-8000-000000000001", "name": "Pixel",
                                    "platform": "android", "pairedAt": "2026-01-01T00:00:00.000Z"}},
        {"token": TABLET, "device": {"id": "6b1f3c1e-0000-4000-8000-000000000002",
                                     "name": "<b>iPad</b>", "platform": "ios",
                                     "pairedAt": "2026-01-02T00:00:00.000Z"}},
    ]
    with open(os.path.join(config, "paired-devices.json"), "w") as file:
        json.dump(devices, file)
    return root, config


class Phone:
    """One paired phone holding its websocket open until told to stop; it keeps every message
    the companion sends it, for `wait_for`."""

    def __init__(self, token):
        self.stop = None
        self.ready = threading.Event()
        self.failure = None
        self.messages = []
        self.arrived = threading.Condition()
        self.thread = threading.Thread(target=lambda: asyncio.run(self._run(token)), daemon=True)
        self.thread.start()

    async def _run(self, token):
        import websockets
        self.stop = asyncio.Event()
        url = f"ws://127.0.0.1:4177/ws?token={token}"
        for _ in range(int(LIMIT * 10)):
            try:
                async with websockets.connect(url, open_timeout=5) as client:
                    await client.send(json.dumps({"type": "client.hello", "platform": "android"}))
                    self.ready.set()
                    reader = asyncio.ensure_future(self._collect(client))
                    await self.stop.wait()
                    reader.cancel()
                    return
            except OSError as error:
                self.failure = error
                await asyncio.sleep(0.1)

    async def _collect(self, client):
        async for text in client:
            with self.arrived:
                self.messages.append(json.loads(text))
                self.arrived.notify_all()

    def wait_for(self, predicate, timeout=LIMIT):
        """The first message kept so far or arriving within `timeout` that `predicate` accepts,
        else None."""
        def found():
            return next((message for message in self.messages if predicate(message)), None)
        with self.arrived:
            return self.arrived.wait_for(found, timeout)

    def close(self):
        if self.stop is not None:
            self.stop._loop.call_soon_threadsafe(self.stop.set)
        self.thread.join(10)


class BrowserCase:
    """The node half of a case run beside the python half (`script` a .mjs file beside the tests):
    it says what it needs on its standard output, one line at a time, and hears back on its
    standard input."""

    def __init__(self, env, script, case):
        self.case = case
        self.process = subprocess.Popen(["node", os.path.join(os.path.dirname(os.path.abspath(__file__)), script), case], env=env,
                                        text=True, stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def expect(self, prefix):
        for line in self.process.stdout:
            print(line, end="")
            if line.startswith(prefix):
                return line[len(prefix):].strip()
        raise AssertionError(f"the browser case ended before saying {prefix!r}")

    def say(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def finish(self):
        self.process.stdin.close()
        for line in self.process.stdout:
            print(line, end="")
        assert self.process.wait(LIMIT * 3) == 0, f"browser case {self.case} failed"

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def run_browser(script, case, env):
    """Runs `case` of the .mjs file `script` (beside the tests) against the served page."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), script)
    result = subprocess.run(["node", path, case], env=env, timeout=LIMIT * 3)
    assert result.returncode == 0, f"browser case {case} failed ({result.returncode})"


def run_cases(script_globals):
    """Runs the one case named on the command line among the script's case_* functions, in a
    network namespace of its own. The namespace comes first: entering it runs the script again,
    and a process started before that (an X server) would be left to nobody."""
    cases = {name[len("case_"):]: f for name, f in script_globals.items() if name.startswith("case_")}
    if len(sys.argv) != 2 or sys.argv[1] not in cases:
        sys.exit(f"usage: {os.path.basename(sys.argv[0])} {{" + ",".join(sorted(cases)) + "}")
    harness.ensure_own_network()
    with harness.case_processes():
        cases[sys.argv[1]]()
    print("ok:", sys.argv[1])


def elevation_that_finishes_nothing(root):
    """A pkexec first on the search path that answers every elevated run with success and does
    nothing: this computer stays as it was, so the set-up reports what is still missing."""
    folder = os.path.join(root, "bin")
    os.makedirs(folder, exist_ok=True)
    pkexec = os.path.join(folder, "pkexec")
    with open(pkexec, "w") as script:
        script.write("#!/bin/sh\nexit 0\n")
    os.chmod(pkexec, 0o755)
    return {"PATH": folder + os.pathsep + os.environ.get("PATH", "")}


def with_shell(name, body, extra_env=None):
    """Serves the page over a fresh desktop set-up (two paired devices, PHONE and TABLET) and
    calls `body` with the environment for run_browser. `extra_env` (a function of the set-up's
    root folder answering a dict) adds to the environment of the server and the browser case."""
    harness.ensure_own_network()
    root, config = seeded_folders(name)
    os.makedirs(SHOT_DIR, exist_ok=True)
    env = dict(os.environ, TESSARIX_CONFIG_DIR=config, XDG_DATA_HOME=os.path.join(root, "data"),
               HOME=root)
    if extra_env is not None:
        env.update(extra_env(root))
    server = subprocess.Popen([SERVER, "127.0.0.1", "80", ORIGIN], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    stderr = harness.OutputStream(server.stderr)
    try:
        assert server.stdout.readline().decode().strip() == "serving", stderr.text()
        body(dict(env, TESSARIX_WEB_DIR=WEB_DIR, TESSARIX_TEST_SHOTS=SHOT_DIR,
                  TESSARIX_PAGE_URL=ORIGIN + "/"))
    finally:
        server.send_signal(signal.SIGKILL)
        server.wait()
    harness.assert_clean_stderr(stderr.text())


