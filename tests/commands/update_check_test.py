#!/usr/bin/python3
"""The update check against a local HTTPS server, in a private network namespace.

Usage: update_check_test.py CASE, CASE one of: versions, limits, failures, certificates.
Certificates are made with openssl at the start of each run: a test authority the check is told
to trust (TESSARIX_UPDATE_CA_FILE), a server certificate it signed for 127.0.0.1, one it signed
for another name, and a self-signed stranger. Each manifest is served under its own path prefix,
so one endpoint setting (TESSARIX_UPDATE_SERVICE) picks it. The check runs through
update_check_probe (TESSARIX_UPDATE_PROBE)."""
import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration"))
from companion_harness import case_processes, ensure_private_network, new_folder  # noqa: E402

PROBE = os.environ.get("TESSARIX_UPDATE_PROBE", "")
LARGEST = 16384


def openssl(*arguments):
    subprocess.run(["openssl", *arguments], check=True, capture_output=True)


def make_certificates(folder):
    """Returns the paths of the authority, and of the (cert, key) pairs: good, wrong_name,
    stranger."""
    def path(name):
        return os.path.join(folder, name)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", path("ca.key"), "-out", path("ca.pem"), "-days", "2",
            "-subj", "/CN=Tessarix Test Authority",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    pairs = {}
    for name, alt_name in (("good", "IP:127.0.0.1"), ("wrong_name", "DNS:elsewhere.test")):
        openssl("req", "-new", *ec, "-keyout", path(name + ".key"), "-out", path(name + ".csr"),
                "-subj", "/CN=" + name)
        with open(path(name + ".ext"), "w") as ext:
            ext.write("subjectAltName=" + alt_name + "\nextendedKeyUsage=serverAuth\n")
        openssl("x509", "-req", "-in", path(name + ".csr"), "-CA", path("ca.pem"),
                "-CAkey", path("ca.key"), "-CAcreateserial", "-days", "2",
                "-extfile", path(name + ".ext"), "-out", path(name + ".pem"))
        pairs[name] = (path(name + ".pem"), path(name + ".key"))
    openssl("req", "-x509", *ec, "-keyout", path("stranger.key"), "-out", path("stranger.pem"),
            "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1")
    pairs["stranger"] = (path("stranger.pem"), path("stranger.key"))
    return path("ca.pem"), pairs


def manifest(x86_latest="1.5.0", x86_minimum="1.2.0", schema=1, published="2026-12-01T00:00:00Z",
             drop=None):
    channels = {
        "macos": {"latestVersion": "9.0.0", "minimumSupportedVersion": "9.0.0"},
        "windowsStandalone": {"latestVersion": "8.0.0", "minimumSupportedVersion": "8.0.0"},
        "windowsStandaloneX86": {"latestVersion": x86_latest,
                                 "minimumSupportedVersion": x86_minimum},
        "windowsStore": {"latestVersion": "7.0.0", "minimumSupportedVersion": "7.0.0"},
    }
    if drop:
        del channels[drop]
    return json.dumps({"schemaVersion": schema, "publishedAt": published,
                       "channels": channels}).encode()


def padded(body, size):
    return body + b" " * (size - len(body))


# Prefix -> (status, body, how). how: "plain", "chunked" (no length), "slow_head",
# "slow_body", "announce_huge".
ROUTES = {
    "current": (200, manifest(), "plain"),
    "beta": (200, manifest(x86_latest="2.0.0-beta.1", x86_minimum="1.0.0"), "plain"),
    "exact": (200, padded(manifest(), LARGEST), "plain"),
    "over": (200, padded(manifest(), LARGEST + 1), "plain"),
    "over_chunked": (200, padded(manifest(), LARGEST + 1), "chunked"),
    "announce_huge": (200, manifest(), "announce_huge"),
    "not_json": (200, b"<html><body>maintenance</body></html>", "plain"),
    "schema2": (200, manifest(schema=2), "plain"),
    "no_macos": (200, manifest(drop="macos"), "plain"),
    "missing": (404, b"not here", "plain"),
    "broken": (503, b"busy", "plain"),
    "slow_head": (200, manifest(), "slow_head"),
    "slow_body": (200, manifest(), "slow_body"),
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    seen = []

    def log_message(self, *args):
        pass

    def do_GET(self):
        Handler.seen.append((self.path, self.headers.get("user-agent"),
                             self.headers.get("accept")))
        prefix, _, rest = self.path.lstrip("/").partition("/")
        if rest != "desktop-release.json" or prefix not in ROUTES:
            return self.answer(404, b"", "plain")
        status, body, how = ROUTES[prefix]
        self.answer(status, body, how)

    def answer(self, status, body, how):
        try:
            if how == "slow_head":
                time.sleep(10)
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            if how == "chunked":
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for start in range(0, len(body), 4096):
                    chunk = body[start:start + 4096]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                self.wfile.write(b"0\r\n\r\n")
                return
            if how == "announce_huge":
                self.send_header("Content-Length", str(50 * 1024 * 1024))
                self.end_headers()
                self.wfile.write(body)
                return
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if how == "slow_body":
                for byte in body[:12]:
                    self.wfile.write(bytes([byte]))
                    self.wfile.flush()
                    time.sleep(1)
                return
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass


def start_server(cert, key):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Check:
    def __init__(self, folder):
        self.ca, pairs = make_certificates(folder)
        self.servers = {name: start_server(*pair) for name, pair in pairs.items()}
        self.failures = []

    def base(self, server="good"):
        return "https://127.0.0.1:%d" % self.servers[server].server_address[1]

    def run(self, version, prefix, server="good", trust=True, endpoint=None):
        env = dict(os.environ)
        env["TESSARIX_UPDATE_SERVICE"] = endpoint or (self.base(server) + "/" + prefix)
        if trust:
            env["TESSARIX_UPDATE_CA_FILE"] = self.ca
        else:
            env.pop("TESSARIX_UPDATE_CA_FILE", None)
        started = time.monotonic()
        done = subprocess.run([PROBE, version], env=env, capture_output=True, text=True,
                              timeout=60)
        took = time.monotonic() - started
        line = done.stdout.strip()
        if done.returncode == 0:
            return json.loads(line), None, took
        if not line.startswith("error: "):
            self.fail("%s: unexpected output %r (stderr %r)" % (prefix, line, done.stderr))
            return None, "", took
        return None, line[len("error: "):], took

    def fail(self, text):
        self.failures.append(text)
        print("FAIL", text)

    def expect_status(self, version, prefix, available, required, latest):
        status, error, _ = self.run(version, prefix)
        if error is not None:
            return self.fail("%s %s: error %r" % (prefix, version, error))
        expected = {"currentVersion": version, "latestVersion": latest,
                    "channel": "windowsStandaloneX86", "updateAvailable": available,
                    "updateRequired": required, "publishedAt": "2026-12-01T00:00:00Z"}
        for key, value in expected.items():
            if status.get(key) != value:
                self.fail("%s %s: %s is %r, not %r" % (prefix, version, key, status.get(key),
                                                       value))
        if list(status) != ["currentVersion", "latestVersion", "minimumSupportedVersion",
                            "channel", "updateAvailable", "updateRequired", "publishedAt"]:
            self.fail("key order %r" % list(status))

    def expect_error(self, prefix, start, server="good", trust=True, within=None, contains=None,
                     endpoint=None):
        status, error, took = self.run("1.4.0", prefix, server, trust, endpoint)
        if error is None:
            return self.fail("%s: answered %r, expected an error" % (prefix, status))
        if not error.startswith(start):
            self.fail("%s: error %r does not start with %r" % (prefix, error, start))
        if contains and contains not in error:
            self.fail("%s: error %r does not name %r" % (prefix, error, contains))
        if within is not None and took > within:
            self.fail("%s: took %.1f s, more than %.1f s" % (prefix, took, within))
        return took


def case_versions(check):
    check.expect_status("1.4.0", "current", True, False, "1.5.0")   # newer release out
    check.expect_status("1.5.0", "current", False, False, "1.5.0")  # the same
    check.expect_status("1.6.0", "current", False, False, "1.5.0")  # newer than the latest
    check.expect_status("1.1.0", "current", True, True, "1.5.0")    # below the minimum
    check.expect_status("1.9.9", "beta", True, False, "2.0.0-beta.1")
    check.expect_status("2.0.0", "beta", False, False, "2.0.0-beta.1")
    path, agent, accept = Handler.seen[0]
    if (path, agent, accept) != ("/current/desktop-release.json", "Tessarix/1.4.0",
                                 "application/json"):
        check.fail("request was %r" % ((path, agent, accept),))


def case_limits(check):
    check.expect_status("1.4.0", "exact", True, False, "1.5.0")
    too_large = "update information is unexpectedly large"
    check.expect_error("over", too_large)
    check.expect_error("over_chunked", too_large)
    # Refused on the announced length alone: the 50 MiB never come, so a check that waited for
    # them would end only at the 6 s time limit. The bound leaves room for a start of the probe on
    # a loaded machine (under the sanitizers it alone can take seconds).
    check.expect_error("announce_huge", too_large, within=5.0)
    for prefix in ("over", "over_chunked", "announce_huge"):
        _, error, _ = check.run("1.4.0", prefix)
        if error != too_large:
            check.fail("%s: %r" % (prefix, error))


def case_failures(check):
    check.expect_error("not_json", "invalid update information: ")
    check.expect_error("no_macos", "invalid update information: ", contains="macos")
    _, error, _ = check.run("1.4.0", "schema2")
    if error != "unsupported update information version":
        check.fail("schema2: %r" % error)
    check.expect_error("missing", "update service returned an error: ", contains="404")
    check.expect_error("broken", "update service returned an error: ", contains="503")
    took = check.expect_error("slow_head", "could not retrieve update information: ", within=9.0)
    if took is not None and took < 5.5:
        check.fail("slow_head gave up after %.1f s, before the 6 s limit" % took)
    check.expect_error("slow_body", "could not read update information: ", within=9.0)
    # A refused connection fails at once, well before the 6 s limit.
    check.expect_error("current", "could not retrieve update information: ",
                       endpoint="https://127.0.0.1:9/none", within=5.0)


def case_certificates(check):
    # Refused before any request is sent.
    before = len(Handler.seen)
    check.expect_error("current", "could not retrieve update information: ", server="stranger",
                       contains="certificate")
    check.expect_error("current", "could not retrieve update information: ",
                       server="wrong_name")
    # The test authority is trusted only when the setting names it.
    check.expect_error("current", "could not retrieve update information: ", trust=False,
                       contains="certificate")
    check.expect_error("current", "could not retrieve update information: ",
                       endpoint=check.base().replace("https://", "http://") + "/current")
    if len(Handler.seen) != before:
        check.fail("a refused server saw %d requests" % (len(Handler.seen) - before))
    check.expect_status("1.4.0", "current", True, False, "1.5.0")


CASES = {"versions": case_versions, "limits": case_limits, "failures": case_failures,
         "certificates": case_certificates}


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in CASES:
        sys.exit("usage: update_check_test.py {%s}" % ",".join(CASES))
    ensure_private_network()
    if not PROBE:
        sys.exit("TESSARIX_UPDATE_PROBE is not set; run the test through ctest")
    folder = new_folder("tessarix-update")
    try:
        with case_processes():
            check = Check(folder)
            CASES[sys.argv[1]](check)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if check.failures:
        print("%d failed" % len(check.failures))
        sys.exit(1)
    print("update check case %s passed" % sys.argv[1])


if __name__ == "__main__":
    main()
