#!/usr/bin/python3
"""`tessarix --headless` with real clients: the banner and the shutdown, a busy base port, the
TLS listener on P+3 (TLS 1.3 with the stored certificate, TLS 1.1 refused), the transport
identity kept across restarts and refused when damaged, 404 for a route not built yet, and what
an idle process holds (no window toolkit, no thread before its first use).

Usage: headless_test.py <case>; ctest runs one process per case.
"""

import base64
import datetime
import hashlib
import http.client
import os
import re
import signal
import socket
import ssl
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import companion_harness as harness  # noqa: E402
import hostile_clients as clients  # noqa: E402

CERTIFICATE_FILE = "transport-identity.der"
KEY_FILE = "transport-identity-key.der"
IDENTITY_REFUSED = (
    "failed to initialize the Tessarix transport identity: "
    "transport identity is incomplete or corrupt; refusing to rotate it silently"
)
RULER = "=" * 55


def banner_pattern(port):
    return re.compile(
        "\n".join(
            [
                RULER,
                re.escape("  Tessarix Companion (Headless Mode)"),
                RULER,
                re.escape(f"  Listening on http://0.0.0.0:{port}"),
                re.escape(f"  WebSocket:    ws://0.0.0.0:{port}/ws"),
                r"  Pairing PIN:  (?P<pin>[1-9][0-9]{5})",
                r"  Expires At:   (?P<expires>[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z)",
                RULER,
                re.escape("  Press Ctrl+C to terminate"),
                "",
            ]
        )
    )


class Folders:
    def __init__(self, name):
        root = harness.new_folder(name)
        self.config = os.path.join(root, "config")
        self.data = os.path.join(root, "data")

    def read(self, name):
        with open(os.path.join(self.config, name), "rb") as file:
            return file.read()


def served_certificate(port):
    """The DER certificate that `openssl s_client` receives with TLS 1.3, and its output."""
    result = subprocess.run(
        ["openssl", "s_client", "-connect", f"127.0.0.1:{port}", "-tls1_3"],
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=harness.EXIT_LIMIT,
    )
    found = re.search(
        r"-----BEGIN CERTIFICATE-----\n(.*?)-----END CERTIFICATE-----", result.stdout, re.S
    )
    assert found, "no certificate in:\n" + result.stdout + result.stderr
    return base64.b64decode(found.group(1)), result.stdout


def case_banner():
    folders = Folders("banner")
    companion = harness.start_serving_companion(folders.config, folders.data)
    try:
        printed = companion.stdout.text()
        match = banner_pattern(companion.port).fullmatch(printed)
        assert match, "banner differs:\n" + printed
        expires = datetime.datetime.strptime(match["expires"], "%Y-%m-%dT%H:%M:%S.%fZ")
        ahead = expires.replace(tzinfo=datetime.timezone.utc) - datetime.datetime.now(
            datetime.timezone.utc
        )
        assert 240 <= ahead.total_seconds() <= 301, f"expiry {ahead} is not 300 s ahead"
        assert companion.stop(signal.SIGTERM) == 0
    finally:
        companion.kill()


def case_sigint():
    folders = Folders("sigint")
    companion = harness.start_serving_companion(folders.config, folders.data)
    try:
        banner = companion.stdout.text()
        assert companion.stop(signal.SIGINT) == 0
        assert companion.stdout.text() == banner + harness.SHUTDOWN_TEXT, companion.stdout.text()
        harness.assert_clean_stderr(companion.stderr.text())
    finally:
        companion.kill()


def case_busy_port():
    folders = Folders("busy-port")
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as taken:
        taken.bind(("0.0.0.0", 0))
        taken.listen()
        port = taken.getsockname()[1]
        companion = harness.Companion(port, folders.config, folders.data)
        try:
            assert banner_pattern(port).fullmatch(companion.wait_for_banner())
            errors = companion.stderr.wait_for(lambda text: harness.SERVER_FAILED in text
                                               and text.endswith("\n"))
            # Beside the failure, only the lines that name the clipboard and displays backends.
            lines = errors.splitlines(keepends=True)
            for facility in ("clipboard", "displays"):
                backend = [line for line in lines
                           if line.startswith(f"[quillmarsh] {facility}: ")]
                assert len(backend) == 1, errors
                lines.remove(backend[0])
            assert "".join(lines) == harness.SERVER_FAILED + "Address already in use\n", errors
            # The server task ended; the runner still waits for the signal, banner as printed.
            assert companion.process.poll() is None
            assert companion.stop(signal.SIGINT) == 0
            assert companion.stdout.text().endswith("terminate\n" + harness.SHUTDOWN_TEXT)
        finally:
            companion.kill()


def case_tls13_certificate():
    folders = Folders("tls13")
    companion = harness.start_serving_companion(folders.config, folders.data)
    try:
        certificate, output = served_certificate(companion.port + 3)
        assert "New, TLSv1.3," in output, output
        stored = folders.read(CERTIFICATE_FILE)
        assert certificate == stored
        assert hashlib.sha256(certificate).hexdigest() == hashlib.sha256(stored).hexdigest()
        assert "Acceptable client certificate CA names" not in output  # none asked for
        assert companion.stop() == 0
    finally:
        companion.kill()


def case_tls11_refused():
    folders = Folders("tls11")
    companion = harness.start_serving_companion(folders.config, folders.data)
    try:
        # SECLEVEL 0 lets this client really offer TLS 1.1, so the refusal is the server's.
        result = subprocess.run(
            [
                "openssl", "s_client", "-connect", f"127.0.0.1:{companion.port + 3}",
                "-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0",
            ],
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            timeout=harness.EXIT_LIMIT,
        )
        assert result.returncode != 0
        assert "alert protocol version" in result.stderr, result.stderr
        assert "no peer certificate available" in result.stdout
        # The listener is unharmed: the next client gets its TLS 1.3 handshake.
        served_certificate(companion.port + 3)
        assert companion.stop() == 0
    finally:
        companion.kill()


def case_identity_kept():
    folders = Folders("identity-kept")
    first = harness.start_serving_companion(folders.config, folders.data)
    try:
        certificate_before, _ = served_certificate(first.port + 3)
        assert first.stop() == 0
    finally:
        first.kill()
    stored_before = folders.read(CERTIFICATE_FILE)
    key_before = folders.read(KEY_FILE)
    written_before = os.stat(os.path.join(folders.config, CERTIFICATE_FILE)).st_mtime_ns

    second = harness.start_serving_companion(folders.config, folders.data)
    try:
        certificate_after, _ = served_certificate(second.port + 3)
        assert certificate_after == certificate_before == stored_before
        assert folders.read(KEY_FILE) == key_before
        assert os.stat(os.path.join(folders.config, CERTIFICATE_FILE)).st_mtime_ns == written_before
        assert second.stop() == 0
    finally:
        second.kill()


def case_identity_damaged():
    def remove_key(folders):
        os.remove(os.path.join(folders.config, KEY_FILE))

    def empty_certificate(folders):
        open(os.path.join(folders.config, CERTIFICATE_FILE), "wb").close()

    for damage in (remove_key, empty_certificate):
        folders = Folders("identity-damaged")
        first = harness.start_serving_companion(folders.config, folders.data)
        try:
            assert first.stop() == 0
        finally:
            first.kill()
        damage(folders)
        left = {
            name: folders.read(name)
            for name in (CERTIFICATE_FILE, KEY_FILE)
            if os.path.exists(os.path.join(folders.config, name))
        }

        refused = harness.Companion(harness.free_base_port(), folders.config, folders.data)
        try:
            code = refused.wait_exit()
            assert code != 0, damage.__name__
            assert refused.stdout.text() == "", "a banner was printed: " + refused.stdout.text()
            assert IDENTITY_REFUSED in refused.stderr.text(), refused.stderr.text()
            for name, contents in left.items():
                assert folders.read(name) == contents, name + " was touched"
        finally:
            refused.kill()


def case_unbuilt_route():
    folders = Folders("unbuilt-route")
    companion = harness.start_serving_companion(folders.config, folders.data)
    try:
        plain = http.client.HTTPConnection("127.0.0.1", companion.port, timeout=10)
        plain.request("GET", "/not-built")
        answer = plain.getresponse()
        assert answer.status == 404
        assert answer.read() == b""
        assert answer.getheader("Content-Type") is None
        # The same connection serves the next request.
        plain.request("GET", "/not-built/either?token=x")
        again = plain.getresponse()
        assert again.status == 404
        again.read()
        plain.close()

        insecure = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        insecure.check_hostname = False
        insecure.verify_mode = ssl.CERT_NONE
        secure = http.client.HTTPSConnection(
            "127.0.0.1", companion.port + 3, timeout=10, context=insecure
        )
        secure.request("GET", "/not-built")
        secure_answer = secure.getresponse()
        assert secure_answer.status == 404
        assert secure_answer.read() == b""
        secure.close()
        assert companion.stop() == 0
    finally:
        companion.kill()


# A thread that starts with its first use: the virtual controller's.
FIRST_USE_THREADS = ("tessarix-gamepa",)
# An idle start runs a few blocking jobs at once, never the pool's bound of 16.
IDLE_BLOCKING_THREADS = 4
# An idle companion, whatever the number of cores (15 on the machine this was measured on): a
# few io threads, the blocking threads of its start, the speaker relay and the rest.
MOST_IO_THREADS = 4
MOST_IDLE_THREADS = 16
MOST_IDLE_RSS_KIB = 40 * 1024


def idle_threads(companion):
    """The names of an idle companion's threads, once its plain listener (which serves last of
    all the start starts) has answered."""
    with socket.create_connection(("127.0.0.1", companion.port), timeout=10) as served:
        served.sendall(b"GET /not-built HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        answer = served.recv(64)
        assert answer.startswith(b"HTTP/1.1 "), answer
    return clients.thread_names(companion.process.pid)


def assert_few_threads(names):
    io = len({name for name in names if name.startswith("tessarix-io-")})
    assert 2 <= io <= MOST_IO_THREADS, f"{io} io threads on {os.cpu_count()} cores: {names}"
    assert len(names) <= MOST_IDLE_THREADS, f"{len(names)} threads: {sorted(names)}"


def case_idle_footprint():
    folders = Folders("idle-footprint")
    companion = harness.start_serving_companion(folders.config, folders.data)
    try:
        pid = companion.process.pid
        names = idle_threads(companion)
        program = os.path.basename(harness.BINARY)[:15]
        # A thread that kept the main thread's name was started without one of its own.
        assert names.count(program) == 1, f"unnamed threads: {sorted(names)}"
        started = sorted(name for name in names if name in FIRST_USE_THREADS)
        assert not started, f"threads started before their first use: {started}"
        # The camera-audio relay runs from the start on, before any phone asks for it.
        assert names.count("tessarix-speake") == 1, sorted(names)
        blocking = names.count("tessarix-block")
        assert 1 <= blocking <= IDLE_BLOCKING_THREADS, f"{blocking} blocking threads: {names}"
        assert_few_threads(names)
        with open(f"/proc/{pid}/maps", encoding="utf-8") as maps:
            # Address, mode, offset, device, inode, then the file (none for anonymous memory).
            mapped = [fields[5].strip() for fields in (line.split(None, 5) for line in maps)
                      if len(fields) == 6]
        toolkit = harness.window_toolkit_among(mapped)
        assert not toolkit, f"the headless process maps the window's toolkit: {toolkit}"
        decoder = harness.camera_decoder_among(mapped)
        assert not decoder, f"the idle process maps the camera's decoder: {decoder}"
        assert companion.stop() == 0
    finally:
        companion.kill()
    idle_memory()


def idle_memory():
    """The resident memory and the threads of an idle companion built without the sanitizer."""
    plain = os.environ.get("TESSARIX_PLAIN_BINARY", "")
    if not plain:
        print("memory not checked: no build without the sanitizer")
        return
    folders = Folders("idle-memory")
    companion = harness.start_serving_companion(folders.config, folders.data, program=plain)
    try:
        assert_few_threads(idle_threads(companion))
        rss = clients.rss_kib(companion.process.pid)
        assert rss <= MOST_IDLE_RSS_KIB, f"{rss} KiB resident when idle"
        assert companion.stop() == 0
    finally:
        companion.kill()


if __name__ == "__main__":
    harness.run_cases(globals(), "headless_test.py")
