#!/usr/bin/python3
"""Pairing one computer with another over the real network: the other computer ("B") is a real
`tessarix --headless` on the fixed ports 4177 and 4180, reached at 127.0.0.2, or a stub of the
same routes on 127.0.0.3 for answers a companion never gives; this computer ("A") pairs through
computer_pairing_driver with its own configuration folder. Both addresses are loopback, and the
test runs in a network namespace of its own, since B's ports are fixed.

Usage: computer_pairing_test.py <case>; ctest runs one process per case.
"""

import hashlib
import http.server
import json
import os
import re
import socket
import ssl
import stat
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "computer_link"))

import companion_harness as harness  # noqa: E402
from pinned_tls_peer import EchoHandler  # noqa: E402

DRIVER = os.environ.get("COMPUTER_PAIRING_DRIVER", "")
PIN_LINE = re.compile(r"  Pairing PIN:  ([0-9]{6})")
B_ADDRESS = "127.0.0.2"
STUB_ADDRESS = "127.0.0.3"


class Computer:
    """This computer: a configuration folder of its own and the name it pairs under."""

    def __init__(self, name):
        self.root = harness.new_folder(name)
        self.name = name
        self.env = dict(os.environ)
        self.env.update(TESSARIX_CONFIG_DIR=os.path.join(self.root, "config"),
                        XDG_DATA_HOME=os.path.join(self.root, "data"), HOSTNAME=name)
        self.env.pop("COMPUTERNAME", None)

    def pair(self, address, pin, code):
        done = subprocess.run([DRIVER, address, pin, code], env=self.env, capture_output=True,
                              text=True, timeout=120)
        kind, _, rest = done.stdout.strip().partition(" ")
        assert kind in ("resolved", "rejected"), (done.stdout, done.stderr)
        harness.assert_clean_stderr(done.stderr)
        return kind == "resolved", json.loads(rest)

    def paired(self, *arguments):
        ok, value = self.pair(*arguments)
        assert ok, value
        return value

    def refused(self, *arguments):
        ok, value = self.pair(*arguments)
        assert not ok, value
        return value

    def links_file(self):
        return os.path.join(self.root, "config", "computer-links.json")


def certificate_fingerprint(address, port):
    """SHA-256 of the certificate the server at address:port presents, read by Python's TLS."""
    pem = ssl.get_server_certificate((address, port))
    return hashlib.sha256(ssl.PEM_cert_to_DER_cert(pem)).hexdigest()


class OtherComputer:
    """B: a headless companion on 4177 and 4180 with its pairing open (the headless start opens
    it), its PIN read from the banner and its security code from its certificate."""

    def __init__(self):
        self.root = harness.new_folder("computer-b")
        self.config = os.path.join(self.root, "config")
        self.companion = harness.Companion(4177, self.config, os.path.join(self.root, "data"))
        self.companion.wait_until_serving()
        self.pin = PIN_LINE.search(self.companion.stdout.text()).group(1)
        self.fingerprint = certificate_fingerprint(B_ADDRESS, 4180)
        self.code = self.fingerprint[:12].upper()

    def offer(self):
        with socket.create_connection((B_ADDRESS, 4177), timeout=10) as connection:
            connection.sendall(b"GET /pair HTTP/1.1\r\nHost: 127.0.0.2:4177\r\n"
                               b"Connection: close\r\n\r\n")
            answer = b""
            while chunk := connection.recv(65536):
                answer += chunk
        head, _, body = answer.partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 200"), head
        return json.loads(body)

    def computers(self):
        """The paired devices of platform "computer", as B stores them."""
        path = os.path.join(self.config, "paired-devices.json")
        if not os.path.exists(path):
            return []
        with open(path) as stored:
            entries = json.load(stored)
        return [entry for entry in entries if entry["device"]["platform"] == "computer"]

    def finish(self):
        assert self.companion.stop() == 0
        harness.assert_clean_stderr(self.companion.stderr.text())

    def kill(self):
        self.companion.kill()


def case_pairs_and_both_sides_keep_it():
    other = OtherComputer()
    try:
        offer = other.offer()
        assert offer["certificateSha256"] == other.fingerprint, offer
        this = Computer("office-a")
        # The code typed as the other computer shows it, in groups and lower case.
        typed = "-".join([other.code[0:4], other.code[4:8], other.code[8:12]]).lower()
        linked = this.paired(" 127.0.0.2 ", other.pin, typed)
        assert linked == {"id": offer["desktopId"], "name": offer["desktopName"],
                          "address": "127.0.0.2", "fingerprint": other.fingerprint}, linked

        # A keeps the link in a file only its user reads, the token protected.
        mode = stat.S_IMODE(os.stat(this.links_file()).st_mode)
        assert mode == 0o600, oct(mode)
        with open(this.links_file()) as stored:
            links = json.load(stored)
        assert [link["id"] for link in links] == [offer["desktopId"]], links
        assert links[0]["fingerprint"] == other.fingerprint and links[0]["address"] == "127.0.0.2"

        # B keeps A as a paired device of platform "computer", under A's name, and the token it
        # issued is not what A's file holds in the clear.
        computers = other.computers()
        assert [entry["device"]["name"] for entry in computers] == ["office-a"], computers
        assert all(computers[0]["token"] != link["token"] for link in links)

        # Pairing again replaces the link where it stands.
        assert this.paired("127.0.0.2", other.pin, other.code) == linked
        with open(this.links_file()) as stored:
            assert len(json.load(stored)) == 1
        other.finish()
    finally:
        other.kill()


def case_refusals_of_a_real_companion():
    other = OtherComputer()
    try:
        this = Computer("office-a")
        wrong_pin = "000000" if other.pin != "000000" else "111111"
        assert this.refused("127.0.0.2", wrong_pin, other.code) == "The code was rejected or expired"
        wrong_code = ("0" if other.code[0] != "0" else "1") + other.code[1:]
        assert this.refused("127.0.0.2", other.pin, wrong_code) == (
            "Security code does not match the other computer. Do not pair until both codes match")
        assert this.refused("127.0.0.2:4177", other.pin, other.code) == (
            "Enter the other computer's local IP address")
        assert this.refused("127.0.0.2", other.pin[:5], other.code) == (
            "Enter the six-digit code shown on the other computer")
        # Every 127/8 address reaches B here; this one has no route in the namespace.
        unreachable = this.refused("10.1.2.3", other.pin, other.code)
        assert unreachable.startswith("Could not reach Tessarix on the other computer: "), \
            unreachable

        # B's own configuration folder is B: the same desktop id.
        itself = Computer("computer-b")
        itself.env["TESSARIX_CONFIG_DIR"] = other.config
        assert itself.refused("127.0.0.2", other.pin, other.code) == "This is the current computer"

        assert not os.path.exists(this.links_file()), "a refusal stores nothing"
        assert other.computers() == []
        other.finish()
    finally:
        other.kill()


def case_the_other_computer_takes_five():
    other = OtherComputer()
    try:
        for k in range(5):
            Computer(f"desk-{k}").paired("127.0.0.2", other.pin, other.code)
        sixth = Computer("desk-5")
        assert sixth.refused("127.0.0.2", other.pin, other.code) == (
            "The other computer already has 5 linked computers")
        assert not os.path.exists(sixth.links_file())
        assert len(other.computers()) == 5
        other.finish()
    finally:
        other.kill()


# ---- a stub of the pairing routes, for answers a companion never gives

class StubState:
    mode = "upper_case_fingerprint"
    fingerprint = ""
    confirmations = 0


def stub_certificate(folder):
    certificate = os.path.join(folder, "stub.crt")
    key = os.path.join(folder, "stub.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=stub",
                    "-keyout", key, "-out", certificate], check=True, capture_output=True)
    with open(certificate) as pem:
        der = ssl.PEM_cert_to_DER_cert(pem.read())
    return certificate, key, hashlib.sha256(der).hexdigest()


class StubHandler(EchoHandler):
    """The pinned client's echo peer, answering the two pairing routes instead."""

    def do_GET(self):
        if StubState.mode == "redirect":
            self.answer(302, b"", [("Location", "http://127.0.0.2:4177/pair")])
            return
        fingerprint = StubState.fingerprint
        if StubState.mode == "upper_case_fingerprint":
            fingerprint = fingerprint.upper()
        offer = {"id": "stub-session", "desktopId": "stub-desktop-0123456789",
                 "desktopName": "Stub", "certificateSha256": fingerprint,
                 "transportProtocolVersion": 3, "computerControlVersion": 1,
                 "connectionAddresses": ["8.8.8.8"]}
        self.answer(200, json.dumps(offer).encode())

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        StubState.confirmations += 1
        device = {"platform": "ios"}
        self.answer(200, json.dumps({"token": "t" * 64, "device": device}).encode())


def serve(server):
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return server


def case_stub_answers_a_companion_never_gives():
    folder = harness.new_folder("pairing-stub")
    certificate, key, fingerprint = stub_certificate(folder)
    StubState.fingerprint = fingerprint
    http.server.ThreadingHTTPServer.daemon_threads = True
    plain = serve(http.server.ThreadingHTTPServer((STUB_ADDRESS, 4177), StubHandler))
    secure_server = http.server.ThreadingHTTPServer((STUB_ADDRESS, 4180), StubHandler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    secure_server.socket = context.wrap_socket(secure_server.socket, server_side=True)
    secure = serve(secure_server)
    try:
        this = Computer("office-a")
        code = fingerprint[:12]

        # An upper-case fingerprint passes the code but never matches the certificate.
        StubState.mode = "upper_case_fingerprint"
        assert this.refused(STUB_ADDRESS, "123456", code) == (
            "Secure pairing failed: Tessarix certificate fingerprint changed")
        assert StubState.confirmations == 0, "nothing is sent past a refused certificate"

        # A redirect is not followed.
        StubState.mode = "redirect"
        refused = this.refused(STUB_ADDRESS, "123456", code)
        assert refused.startswith("Invalid pairing response: "), refused

        # The right certificate, but a phone's credential.
        StubState.mode = "phone_credential"
        assert this.refused(STUB_ADDRESS, "123456", code) == (
            "The other computer returned an invalid credential")
        assert StubState.confirmations == 1
        assert not os.path.exists(this.links_file())
    finally:
        plain.shutdown()
        secure.shutdown()


if __name__ == "__main__":
    harness.ensure_own_network()
    harness.run_cases(globals(), "computer_pairing_test.py")
