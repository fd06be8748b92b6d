#!/usr/bin/python3
"""Reproduces two HTTP faults against a real `tessarix --headless` and prints the figures as JSON:
a request with two Host lines, and GET /web (the page with the pairing PIN) as a page of another
site would make it (an <img> or a link: Sec-Fetch-Site cross-site or same-site, or a foreign
Origin), beside the forms the desktop's own browser sends (direct navigation, a reload).

    TESSARIX_BINARY=build/asan/src/main/tessarix tools/local_attacks/http_hygiene.py
"""

import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import project_paths  # noqa: E402,F401  (the project's test helpers on the path)
import companion_harness as harness  # noqa: E402
import hostile_clients as clients  # noqa: E402

PIN = re.compile(rb'id="pin">([0-9]{6})<')


def raw(port, head):
    with clients.connect_from("127.0.0.1", port) as connection:
        connection.sendall(head.encode())
        received = b""
        while chunk := connection.recv(65536):
            received += chunk
    return int(received.split(b" ", 2)[1]) if received else 0


def main():
    harness.ensure_private_network()
    root = harness.new_folder("http-hygiene")
    companion = harness.start_serving_companion(os.path.join(root, "config"),
                                                os.path.join(root, "data"))
    port = companion.port
    figures = {}
    try:
        for name, hosts in [("one Host", ["127.0.0.1"]),
                            ("two Host, same", ["127.0.0.1", "127.0.0.1"]),
                            ("two Host, second foreign", ["127.0.0.1", "evil.example"])]:
            head = "GET / HTTP/1.1\r\n" + "".join(f"Host: {h}\r\n" for h in hosts)
            figures[f"GET / with {name}"] = raw(port, head + "Connection: close\r\n\r\n")
        figures["websocket upgrade with two Host"] = raw(
            port, "GET /ws?token=x HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n"
                  "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")
        forms = {
            "direct navigation (no fetch metadata)": [],
            "Sec-Fetch-Site: none": ["Sec-Fetch-Site: none", "Sec-Fetch-Mode: navigate"],
            "Sec-Fetch-Site: same-origin (reload)": ["Sec-Fetch-Site: same-origin"],
            "<img> from another site": ["Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: no-cors",
                                        "Sec-Fetch-Dest: image"],
            "<img> from another port of 127.0.0.1": ["Sec-Fetch-Site: same-site",
                                                     "Sec-Fetch-Dest: image"],
            "fetch with a foreign Origin": ["Origin: http://evil.example",
                                            "Sec-Fetch-Site: cross-site"],
        }
        for name, headers in forms.items():
            status, _, body = clients.http_request(port, "/web", headers=headers)
            figures[f"/web, {name}"] = {"status": status, "pin_in_body": bool(PIN.search(body))}
    finally:
        companion.kill()
    print(json.dumps(figures, indent=2))


if __name__ == "__main__":
    main()
