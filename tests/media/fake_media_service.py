#!/usr/bin/python3
"""A local stand-in for the lyrics and artwork services, on 127.0.0.1 only.

Usage: fake_media_service.py ROOT. Prints the port it listens on as its first line, then serves
until killed. Every request's path and query are appended to ROOT/requests.log.
  GET /api/get?track_name=N   ROOT/lyrics/N.json (200) or 404; N "Broken" answers 500,
                              "Slow" answers after 3 s, "Huge" sends 2 MiB.
  GET /search?term=T          ROOT/search/T.json, else {"results": []}.
  GET /art/PATH               ROOT/art/PATH; .png is sent as image/png, .html as text/html,
                              anything else without a Content-Type.
"""
import http.server
import os
import sys
import time
import urllib.parse

ROOT = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send(self, status, body, content_type=None):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def file_or_none(self, *parts):
        path = os.path.join(ROOT, *parts)
        if ".." in parts or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        with open(os.path.join(ROOT, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        if url.path == "/api/get":
            name = query.get("track_name", "")
            if name == "Broken":
                return self.send(500, b"{}", "application/json")
            if name == "Slow":
                time.sleep(3)
                return self.send(200, b"{}", "application/json")
            if name == "Huge":
                return self.send(200, b"[" * (2 * 1024 * 1024), "application/json")
            body = self.file_or_none("lyrics", name + ".json")
            if body is None:
                return self.send(404, b'{"code":404}', "application/json")
            return self.send(200, body, "application/json")
        if url.path == "/search":
            body = self.file_or_none("search", query.get("term", "") + ".json")
            return self.send(200, body or b'{"results": []}', "application/json")
        if url.path.startswith("/art/"):
            rest = url.path[len("/art/"):]
            body = self.file_or_none("art", *rest.split("/"))
            if body is None:
                return self.send(404, b"missing", "text/plain")
            kind = "image/png" if rest.endswith(".png") else (
                "text/html" if rest.endswith(".html") else None)
            return self.send(200, body, kind)
        self.send(404, b"", None)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
