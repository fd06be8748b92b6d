"""Starting and watching one `tessarix --headless` for an integration test.

Each companion gets its own configuration and data folders and a base port whose five service
ports are free. The test itself runs in a private network namespace with only loopback: when it
is started outside one, it starts itself again through scripts/netns-run.
"""

import contextlib
import ctypes
import mmap
import os
import random
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

BINARY = os.environ.get("TESSARIX_BINARY", "")
# The exit code by which a case says it cannot run here; ctest counts it as skipped.
SKIPPED = 77


# The same program built without the sanitizer (`make test` builds one), run by the cases that
# bound resident memory.
PLAIN_BINARY = os.environ.get("TESSARIX_PLAIN_BINARY", "")
MEMORY_NOT_CHECKED = "memory not checked: no build without the sanitizer"


def is_sanitized(program=None):
    """AddressSanitizer keeps freed memory in its quarantine: resident memory says nothing
    about glibc's allocator there."""
    with open(program or BINARY, "rb") as binary, \
            mmap.mmap(binary.fileno(), 0, access=mmap.ACCESS_READ) as image:
        return image.find(b"__asan_init") >= 0


def memory_measuring_binary():
    """The program a case that bounds resident memory runs for its measurement: the build
    without the sanitizer when there is one, else the tested program when it is not sanitized.
    None when neither exists, after saying so: the case then runs the tested program and checks
    all but the memory."""
    if PLAIN_BINARY:
        assert os.access(PLAIN_BINARY, os.X_OK), "TESSARIX_PLAIN_BINARY names no program: " + \
            PLAIN_BINARY
        assert not is_sanitized(PLAIN_BINARY), "TESSARIX_PLAIN_BINARY is a sanitized build"
        return PLAIN_BINARY
    if not is_sanitized():
        return BINARY
    print(MEMORY_NOT_CHECKED)
    return None
NETNS_RUN = os.environ.get("TESSARIX_NETNS_RUN", "")

# Generous: the tests also run under AddressSanitizer, and the first start creates a key.
START_LIMIT = 60.0
EXIT_LIMIT = 30.0

BANNER_LINES = 9
SHUTDOWN_TEXT = "\nShutting down Tessarix companion.\n"
SERVER_FAILED = "failed to run Tessarix companion server: "


def ensure_private_network():
    """Re-runs this test inside a namespace that has only loopback, unless it is in one."""
    if os.environ.get("TESSARIX_IN_NETNS") == "1":
        return
    if not NETNS_RUN:
        sys.exit("TESSARIX_NETNS_RUN is not set; run the test through ctest")
    os.execv(NETNS_RUN, [NETNS_RUN, sys.executable, *sys.argv])


def ensure_own_network():
    """Re-runs this test in a network namespace of its own, even inside the one the tests share:
    for a program on fixed ports (the desktop program serves on 4177 to 4181), or one that
    changes the namespace (routes, addresses, links), or whose daemons keep fixed names in /run.

    unshare, env and netns-run all exec, so the test comes back with its own pid: the namespace
    is marked with that pid, and a process the test starts, which inherits the variable, still
    gets a namespace of its own when it asks."""
    if os.environ.get("TESSARIX_OWN_NETNS") == str(os.getpid()):
        return
    if not NETNS_RUN:
        sys.exit("TESSARIX_NETNS_RUN is not set; run the test through ctest")
    os.execvp("unshare", ["unshare", "--net", "--mount", "--propagation", "private", "env",
                          f"TESSARIX_OWN_NETNS={os.getpid()}", "TESSARIX_IN_NETNS=1", NETNS_RUN,
                          sys.executable, *sys.argv])


def new_folder(prefix):
    base = os.environ.get("TESSARIX_TEST_TMP") or None
    if base:
        os.makedirs(base, exist_ok=True)
    return tempfile.mkdtemp(prefix=prefix + "-", dir=base)


def _is_free(port):
    for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
        with socket.socket(socket.AF_INET, kind) as probe:
            try:
                probe.bind(("0.0.0.0", port))
            except OSError:
                return False
    return True


def free_base_port():
    """A base port P for which TCP and UDP P to P+4 are free right now."""
    while True:
        base = random.randrange(20000, 60000)
        if all(_is_free(base + offset) for offset in range(5)):
            return base


# Looked up once here: a child between fork and exec must not have to find it.
_PRCTL = ctypes.CDLL(None, use_errno=True).prctl
_PR_SET_PDEATHSIG = 1
_PR_SET_CHILD_SUBREAPER = 36
# How long what a case stopped may take to be gone once the case is over: a process it killed
# without waiting, a daemon that was told to leave.
LEFTOVER_LIMIT = 10.0


def dies_with_the_test():
    """A preexec_fn: the child is killed when the thread that started it ends, which for the
    main thread is the end of the test, also a test killed by the runner's time limit."""
    _PRCTL(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


class Xvfb:
    """An X server in a process group of its own, stopped by the test; it dies with the test
    too. Started from the main thread.

    It listens on its network namespace's abstract socket alone, and picks the first display
    number free there (-displayfd). A display picked that way takes no lock file, so a server
    in another namespace (another case, another checkout) may have the same number: with
    /tmp/.X11-unix/X<n> too, the two would replace and remove each other's socket file in the
    /tmp they share, and a client could reach the other one. `extra` are further arguments."""

    def __init__(self, screen="1280x800x24", extra=()):
        self._start(["Xvfb", "-screen", "0", screen], extra, os.environ)

    def _start(self, command, extra, env):
        read_end, write_end = os.pipe()
        try:
            self.process = subprocess.Popen(
                [*command, "-displayfd", str(write_end), "-nolisten", "tcp", "-nolisten", "unix",
                 "-noreset", *extra],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, process_group=0, preexec_fn=dies_with_the_test,
                env=env)
        finally:
            os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as reader:
            while not number.endswith(b"\n"):
                chunk = reader.read(1)
                if not chunk:
                    self.stop()
                    raise AssertionError(f"{command[0]} did not report its display")
                number += chunk
        self.display = ":" + number.decode().strip()

    def stop(self):
        """Ends the server and whatever it started (xkbcomp), and waits for the server."""
        if self.process.poll() is None:
            stop_group(self.process)


class Xephyr(Xvfb):
    """An X server shown in a window at the top-left corner of the display `host`. Its mouse and
    keyboard are devices of its own, fed by the host's pointer and keys over that window, so
    xdotool on the host acts on it as a user's hand would (xdotool on the nested display itself
    acts as a program, through XTEST)."""

    def __init__(self, host, screen="1280x800"):
        self._start(["Xephyr", "-screen", screen], (), dict(os.environ, DISPLAY=host))


def stop_group(process, signal_number=signal.SIGTERM, limit=EXIT_LIMIT):
    """Signals the process group that `process` leads (started with process_group=0) and waits
    for `process`; kills the group when it has not ended within `limit`."""
    try:
        os.killpg(process.pid, signal_number)
        process.wait(limit)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    except ProcessLookupError:
        process.wait()


def _descendants():
    """The living processes below this one."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as stat:
                state, parent = stat.read().rsplit(b")", 1)[1].split()[:2]
        except (OSError, ValueError):
            continue  # it ended while the list was read
        if state not in (b"Z", b"X"):
            parents[int(entry)] = int(parent)
    found, below = [], [os.getpid()]
    while below:
        parent = below.pop()
        children = [pid for pid, of in parents.items() if of == parent]
        found += children
        below += children
    return found


def _command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as text:
            return text.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
    except OSError:
        return "(ended)"


def wait_gone(pids, limit):
    """Waits until each of `pids` has ended (its pidfd turns readable), `limit` in all; answers
    those still alive then."""
    deadline = time.monotonic() + limit
    alive = []
    for pid in pids:
        try:
            handle = os.pidfd_open(pid)
        except ProcessLookupError:
            continue
        try:
            if not select.select([handle], [], [], max(0.0, deadline - time.monotonic()))[0]:
                alive.append(pid)
        finally:
            os.close(handle)
    return alive


def _end_leftovers():
    """Waits for what is still below this process to end and kills what does not; answers
    "pid: command line" of each one that outlived the wait."""
    outlived = {}
    for _ in range(5):  # a killed process's own children come to this one: look again
        pids = _descendants()
        if not pids:
            break
        for pid in wait_gone(pids, LEFTOVER_LIMIT if not outlived else 0.0):
            outlived.setdefault(pid, _command_line(pid))
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
        wait_gone(list(outlived), EXIT_LIMIT)
    return [f"{pid}: {line}" for pid, line in outlived.items()]


@contextlib.contextmanager
def case_processes():
    """The block of one case: this process becomes the subreaper of what the case starts, so
    that a program that leaves its parent (a daemon that forks away, the children of a killed
    process) comes back to the case instead of init. Once the block is over nothing may be
    left below it: whatever is still there after LEFTOVER_LIMIT is killed, and a block that
    succeeded then fails, naming those processes."""
    _PRCTL(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    succeeded = False
    try:
        yield
        succeeded = True
    finally:
        outlived = _end_leftovers()
        # The orphans that ended here are this process's to reap, now that the case no longer
        # waits for any child of its own.
        with contextlib.suppress(ChildProcessError):
            while os.waitpid(-1, os.WNOHANG)[0]:
                pass
        if outlived and succeeded:
            raise AssertionError("processes started by the case outlived it:\n"
                                 + "\n".join(outlived))


class OutputStream:
    """Collects one pipe of the child on a thread; waits are for text, never for time."""

    def __init__(self, pipe):
        self._pipe = pipe
        self._text = ""
        self._closed = False
        self._changed = threading.Condition()
        self._thread = threading.Thread(target=self._collect, daemon=True)
        self._thread.start()

    def _collect(self):
        while True:
            chunk = self._pipe.read1(65536)
            with self._changed:
                if not chunk:
                    self._closed = True
                    self._changed.notify_all()
                    return
                self._text += chunk.decode("utf-8", "replace")
                self._changed.notify_all()

    def text(self):
        with self._changed:
            return self._text

    def wait_for(self, predicate, limit=START_LIMIT):
        """Waits until predicate(text) holds; answers the text, or fails at the limit or EOF."""
        deadline = time.monotonic() + limit
        with self._changed:
            while not predicate(self._text):
                remaining = deadline - time.monotonic()
                if self._closed or remaining <= 0:
                    raise AssertionError("output never matched; got:\n" + self._text)
                self._changed.wait(remaining)
            return self._text

    def wait_closed(self, limit=EXIT_LIMIT):
        self._thread.join(limit)
        return self.text()


class Companion:
    def __init__(self, port, config_dir, data_dir, arguments=("--headless",), preexec=None,
                 program=None):
        self.port = port
        self.config_dir = config_dir
        environment = dict(os.environ)
        environment.update(
            TESSARIX_CONFIG_DIR=config_dir,
            XDG_DATA_HOME=data_dir,
            # The stream metrics log stays in the case's folder, beside the data.
            XDG_STATE_HOME=os.path.join(os.path.dirname(os.path.normpath(data_dir)), "state"),
            TESSARIX_PORT=str(port),
        )
        self.process = subprocess.Popen(
            [program or BINARY, *arguments],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=environment,
            preexec_fn=preexec,
        )
        self.stdout = OutputStream(self.process.stdout)
        self.stderr = OutputStream(self.process.stderr)

    def wait_for_banner(self):
        return self.stdout.wait_for(lambda text: text.count("\n") >= BANNER_LINES)

    def wait_until_serving(self):
        """Waits until both TCP listeners accept; fails when the server reports an error."""
        self.wait_for_banner()
        deadline = time.monotonic() + START_LIMIT
        pending = [self.port, self.port + 3]
        while pending:
            if SERVER_FAILED in self.stderr.text():
                raise AssertionError("the server did not start:\n" + self.stderr.text())
            if self.process.poll() is not None:
                raise AssertionError("the companion ended:\n" + self.stderr.text())
            if time.monotonic() > deadline:
                raise AssertionError("the listeners never accepted")
            try:
                socket.create_connection(("127.0.0.1", pending[0]), timeout=1).close()
                pending.pop(0)
            except OSError:
                time.sleep(0.02)  # the listener is not bound yet: poll again

    def stop(self, signal_number=signal.SIGINT):
        """Sends the signal and answers the exit code, once the process has ended."""
        self.process.send_signal(signal_number)
        return self.wait_exit()

    def wait_exit(self):
        code = self.process.wait(EXIT_LIMIT)
        self.stdout.wait_closed()
        self.stderr.wait_closed()
        return code

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def start_serving_companion(config_dir, data_dir, preexec=None, program=None):
    """A companion that serves on a free base port. Another test may take a port between the
    check and the bind; that start is then given up and a new port is tried. `preexec` runs in
    the child before the program starts (resource limits, for example); `program` is another
    build of the program (memory_measuring_binary) to start instead of the tested one."""
    for _ in range(5):
        companion = Companion(free_base_port(), config_dir, data_dir, preexec=preexec,
                              program=program)
        try:
            companion.wait_until_serving()
            return companion
        except AssertionError:
            busy = "Address already in use" in companion.stderr.text()
            companion.kill()
            if not busy:
                raise
    raise AssertionError("no free base port found")


class ServedCompanion:
    """A serving companion in a fresh folder for one `with` block: on a block that succeeds it
    must stop with exit code 0 and a clean standard error; it is killed in every case."""

    def __init__(self, name):
        self.root = new_folder(name)
        self.companion = start_serving_companion(
            os.path.join(self.root, "config"), os.path.join(self.root, "data"))
        self.port = self.companion.port
        self.secure = self.port + 3

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        try:
            if failure[0] is None:
                assert self.companion.stop() == 0
                assert_clean_stderr(self.companion.stderr.text())
        finally:
            self.companion.kill()


# The files of the window's toolkit and of the window module that loads it: a run without the
# window maps none of them.
WINDOW_TOOLKIT_FILES = ("libgtk-3.so", "libgdk-3.so", "libwebkit2gtk-4.1.so",
                        "libjavascriptcoregtk-4.1.so", "tessarix-window.so")


# The camera's decoding libraries, loaded when the camera first decodes: an idle run maps neither.
CAMERA_DECODER_FILES = ("libavcodec.so", "libavutil.so")


def files_named_among(paths, names):
    """The paths (of mapped or loaded files) whose file name holds one of `names`."""
    return sorted({path for path in paths
                   if any(name in os.path.basename(path) for name in names)})


def window_toolkit_among(paths):
    """The paths (of mapped or loaded files) that belong to the window's toolkit."""
    return files_named_among(paths, WINDOW_TOOLKIT_FILES)


def camera_decoder_among(paths):
    """The paths (of mapped or loaded files) of the camera's decoding libraries."""
    return files_named_among(paths, CAMERA_DECODER_FILES)


def loader_listing(prefix):
    """The environment that has the dynamic loader name every file it loads, into files
    `prefix`.<pid>; loaded_files(prefix) reads them."""
    return {"LD_DEBUG": "files", "LD_DEBUG_OUTPUT": prefix}


def loaded_files(prefix):
    """Every file the dynamic loader reported loading under loader_listing(prefix)."""
    folder, stem = os.path.split(prefix)
    logs = [name for name in os.listdir(folder) if name.startswith(stem + ".")]
    assert logs, "the dynamic loader wrote no list of the files it loaded"
    files = []
    for name in logs:
        with open(os.path.join(folder, name), errors="replace") as log:
            files += [line.split("file=", 1)[1].split()[0] for line in log if "file=" in line]
    assert files, "the dynamic loader's list names no file"
    return files


def assert_clean_stderr(text):
    for marker in ("Sanitizer", "runtime error:", "lock poisoned", SERVER_FAILED):
        assert marker not in text, "standard error reports a problem:\n" + text


def run_cases(script_globals, script_name):
    """Runs the one case named on the command line among the script's case_* functions, inside
    a private network namespace."""
    cases = {name[len("case_"):]: function for name, function in script_globals.items()
             if name.startswith("case_")}
    ensure_private_network()
    if len(sys.argv) != 2 or sys.argv[1] not in cases:
        sys.exit(f"usage: {script_name} {{" + ",".join(sorted(cases)) + "}")
    with case_processes():
        cases[sys.argv[1]]()
    print("ok:", sys.argv[1])
