#!/usr/bin/env python3
"""A real HTTP server for the notification tests.

Listens on 127.0.0.1 on a free port, prints "PORT <n>" once ready, and
appends one JSON line per request to the record file (method, path,
content type, body). Answers every request with the status given by
--status, except paths of the form /status/<code>, which answer <code>.
"""
import argparse
import base64
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def make_handler(record_path, status):
    lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def _answer(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            rec = {
                "method": self.command,
                "path": self.path,
                "content_type": self.headers.get("Content-Type"),
                "body_b64": base64.b64encode(body).decode("ascii"),
            }
            with lock, open(record_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(rec) + "\n")
            code = status
            if self.path.startswith("/status/"):
                code = int(self.path.split("/")[2])
            payload = b"recorded\n"
            self.send_response(code)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)

        do_GET = _answer
        do_POST = _answer

        def log_message(self, fmt, *a):
            pass

    return Handler


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("record")
    ap.add_argument("--status", type=int, default=200)
    args = ap.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args.record, args.status))
    print(f"PORT {server.server_address[1]}", flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # Ends when the test closes stdin or terminates the process.
    sys.stdin.read()
    server.shutdown()


main()
