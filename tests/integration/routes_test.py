#!/usr/bin/python3
"""The shared HTTP routes of `tessarix --headless` with real clients (curl and http.client): the
discovery document and its certificate fingerprint, the browser redirect, the origin policy, the
whole pairing road, the device status and the asset identifier rules.

Usage: routes_test.py <case>; ctest runs one process per case.
"""

import hashlib
import json
import os
import re
import ssl
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import companion_harness as harness  # noqa: E402

PIN_LINE = re.compile(r"  Pairing PIN:  ([1-9][0-9]{5})")


def curl(port, path, *options):
    """Answers (status, headers text, body bytes) of one curl request to 127.0.0.1:port."""
    result = subprocess.run(
        ["curl", "-s", "-D", "-", "--max-time", "20", *options, f"http://127.0.0.1:{port}{path}"],
        capture_output=True, check=True,
    )
    head, _, body = result.stdout.partition(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1])
    return status, head.decode("latin-1"), body


def post_json(port, path, body, *options):
    return curl(port, path, "-X", "POST", "-H", "Content-Type: application/json",
                "--data-binary", body, *options)


Served = harness.ServedCompanion


def case_discovery_document():
    with Served("routes-discovery") as served:
        status, head, body = curl(served.port, "/")
        assert status == 200, (status, body)
        assert "Content-Type: application/json" in head
        document = json.loads(body)
        assert list(document) == sorted(document)
        assert set(document) == {
            "certificateSha256", "desktopId", "desktopName", "endpoints", "ok", "port",
            "secureTrackpadUdp", "secureUrl", "secureWs", "service", "trackpadUdp",
            "transportProtocolVersion", "ws"}
        assert document["service"] == "quillmarsh-desktop"
        assert document["port"] == served.port
        assert document["ws"] == f"ws://127.0.0.1:{served.port}/ws"
        assert document["trackpadUdp"] == "127.0.0.1:4178"

        insecure = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        insecure.check_hostname = False
        insecure.verify_mode = ssl.CERT_NONE
        import socket
        with socket.create_connection(("127.0.0.1", served.port + 3), timeout=10) as raw:
            with insecure.wrap_socket(raw) as tls:
                certificate = tls.getpeercert(binary_form=True)
        assert document["certificateSha256"] == hashlib.sha256(certificate).hexdigest()

        status, head, _ = curl(served.port, "/", "-H", "Accept: text/html,application/xhtml+xml")
        assert status == 307 and "Location: /web" in head, head


def case_origin_policy():
    with Served("routes-origin") as served:
        port = served.port
        assert curl(port, "/", "-H", "Host: example.com")[0] == 403
        assert curl(port, "/", "-H", "Origin: http://evil.example")[0] == 403
        status, _, body = curl(port, "/pair", "-H", f"Origin: http://127.0.0.1:{port}")
        assert status == 200, (status, body)
        assert curl(port, "/", "-H", "Host: 127.1")[0] == 200
        assert curl(port, "/", "-H", "Host: 0x7f.0.0.1")[0] == 200
        assert curl(port, "/", "-H", f"Host: [::1]:{port}")[0] == 200
        assert curl(port, "/", "-H", "Host: [::ffff:127.0.0.1]")[0] == 403
        assert curl(port, "/no-such-route", "-H", "Origin: http://evil.example")[0] == 403
        assert curl(port, "/no-such-route")[0] == 404


def case_pairing_road():
    with Served("routes-pairing") as served:
        port = served.port
        pin = PIN_LINE.search(served.companion.stdout.text()).group(1)
        status, _, body = curl(port, "/pair")
        assert status == 200, (status, body)
        info = json.loads(body)
        assert pin not in body.decode()
        assert info["pairUrl"] == f"http://127.0.0.1:{port}/pair"

        page_status, head, page = curl(port, "/web")
        assert page_status == 200 and "text/html; charset=utf-8" in head
        assert f'id="pin">{pin}<'.encode() in page

        wrong = "111111" if pin != "111111" else "222222"
        status, _, body = post_json(port, "/pair/confirm", json.dumps({"pin": wrong}))
        assert status == 401 and json.loads(body) == {"error": "invalid_or_expired_pin"}, body
        for _ in range(4):
            status, _, body = post_json(port, "/pair/confirm", json.dumps({"pin": wrong}))
        status, _, body = post_json(port, "/pair/confirm", json.dumps({"pin": pin}))
        assert status == 429, (status, body)
        locked = json.loads(body)
        assert locked["error"] == "too_many_attempts" and locked["retryAfterSeconds"] > 0

        # A request without a JSON content type is refused before any attempt is counted.
        status, _, body = curl(port, "/pair/confirm", "-X", "POST", "--data-binary", "{}")
        assert status == 415 and body == b"Expected request with `Content-Type: application/json`"
        status, _, body = post_json(port, "/pair/confirm", "{")
        assert status == 400 and body.startswith(b"Failed to parse the request body as JSON")
        status, _, body = post_json(port, "/pair/confirm", '{"pin": 5}')
        assert status == 422 and body.startswith(
            b"Failed to deserialize the JSON body into the target type")

        status, _, body = curl(port, "/device/status")
        assert status == 401 and body == b""


def case_pairing_success_and_status():
    with Served("routes-paired") as served:
        port = served.port
        pin = PIN_LINE.search(served.companion.stdout.text()).group(1)
        status, _, body = post_json(port, "/pair/confirm",
                                    json.dumps({"pin": pin, "name": "Test Phone"}))
        assert status == 200, (status, body)
        token = json.loads(body)["token"]
        status, _, body = curl(port, f"/device/status?token={token}")
        assert status == 200, (status, body)
        reply = json.loads(body)
        assert reply["ok"] is True and reply["device"]["name"] == "Test Phone"
        assert reply["ws"] == f"ws://127.0.0.1:{port}/ws"
        status, _, _ = curl(port, "/device/status", "-H", f"Authorization: Bearer {token}")
        assert status == 200
        assert curl(port, "/device/status", "-H", f"Authorization: bearer {token}")[0] == 401
        for asset in ("app-icon-..%2Fevil.png", "app-icon-..%5Cx.png", "app-icon-x.PNG",
                      "builtin:play"):
            status, _, body = curl(port, f"/assets/{asset}?token={token}", "--path-as-is")
            assert status == 404 and json.loads(body) == {"error": "asset_not_found"}, asset
        # A raw ".." segment never names an asset either.
        status, _, _ = curl(port, f"/assets/../x?token={token}", "--path-as-is")
        assert status == 404
        stderr = served.companion.stderr.text()
        assert token not in stderr and "token=" not in stderr


if __name__ == "__main__":
    harness.run_cases(globals(), "routes_test.py")
