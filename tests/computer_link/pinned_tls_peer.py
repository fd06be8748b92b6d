#!/usr/bin/python3
"""A peer for the pinned TLS client's tests, on a free loopback port.

    pinned_tls_peer.py MODE HOST [CERT KEY]

Prints "PORT <n>" once it listens, then serves until it is terminated.

MODE
  echo    TLS, HTTP/1.1. Answers every request with its request line, its headers (names in
          lower case, in the order received) and, after an empty line, its body. Two paths differ:
          /redirect answers 302 with "Location: /elsewhere"; /large answers 2 MiB of "x"; /seen
          answers the paths of the requests served before it, one a line.
  silent  TLS. Completes the handshake, reads the request and never answers.
  plain   Plain HTTP (no TLS) with the same answers as echo.
  mute    Plain TCP. Accepts and holds every connection without reading or writing.
"""

import http.server
import socket
import ssl
import sys
import threading

seen = []


class EchoHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, extra=()):
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def serve(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        if self.path == "/seen":
            self.answer(200, "".join(p + "\n" for p in seen).encode())
            return
        seen.append(self.path)
        if self.path == "/redirect":
            self.answer(302, b"", [("Location", "/elsewhere")])
            return
        if self.path == "/large":
            self.answer(200, b"x" * (2 << 20))
            return
        head = f"{self.command} {self.path}\n"
        for name, value in self.headers.items():
            head += f"{name.lower()}: {value}\n"
        self.answer(200, head.encode() + b"\n" + body)

    do_GET = serve
    do_POST = serve


class SilentHandler(EchoHandler):
    def serve(self):
        threading.Event().wait()

    do_GET = serve
    do_POST = serve


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, host, handler):
        self.address_family = socket.AF_INET6 if ":" in host else socket.AF_INET
        super().__init__((host, 0), handler)


def tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def hold_connections(host):
    listener = socket.create_server((host, 0), family=socket.AF_INET6 if ":" in host else socket.AF_INET)
    print(f"PORT {listener.getsockname()[1]}", flush=True)
    held = []
    while True:
        connection, _ = listener.accept()
        held.append(connection)


def main():
    mode, host = sys.argv[1], sys.argv[2]
    if mode == "mute":
        hold_connections(host)
        return
    handler = SilentHandler if mode == "silent" else EchoHandler
    server = Server(host, handler)
    if mode != "plain":
        server.socket = tls_context(sys.argv[3], sys.argv[4]).wrap_socket(server.socket, server_side=True)
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
