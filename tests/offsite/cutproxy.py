#!/usr/bin/env python3
"""A TCP proxy on 127.0.0.1 for the off-site tests: forwards every connection
to the gateway and misbehaves on purpose.

  cutproxy.py TARGET_PORT LOG_FILE [--drop-after N] [--times K] [--flip-at N]
                                   [--drop-reply-after N]

--drop-after N  closes a connection once N bytes went from the client to the
                gateway (the first K connections that get so far; every one
                without --times)
--flip-at N     inverts the byte at offset N of what each client sends
--drop-reply-after N
                closes a connection once N bytes went from the gateway to
                the client (counted like --drop-after, with --times)
The first 4096 bytes each client sends are appended to LOG_FILE (the request
heads). Prints its own port on the first line; ends when its standard input
closes.
"""
import argparse
import socket
import sys
import threading

ap = argparse.ArgumentParser()
ap.add_argument("target", type=int)
ap.add_argument("log")
ap.add_argument("--drop-after", type=int, default=-1)
ap.add_argument("--times", type=int, default=-1)
ap.add_argument("--flip-at", type=int, default=-1)
ap.add_argument("--drop-reply-after", type=int, default=-1)
args = ap.parse_args()

lock = threading.Lock()
dropped = 0


def take_cut():
    global dropped
    with lock:
        drop = args.times < 0 or dropped < args.times
        if drop:
            dropped += 1
    return drop


def pipe_back(src, dst):
    got = 0
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            if args.drop_reply_after >= 0 and got + len(data) >= args.drop_reply_after and take_cut():
                dst.sendall(data[: max(0, args.drop_reply_after - got)])
                break
            dst.sendall(data)
            got += len(data)
    except OSError:
        pass
    finally:
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def handle(client):
    global dropped
    upstream = socket.create_connection(("127.0.0.1", args.target))
    threading.Thread(target=pipe_back, args=(upstream, client), daemon=True).start()
    sent = 0
    head = b""
    try:
        while True:
            data = client.recv(65536)
            if not data:
                break
            if len(head) < 4096:
                head += data[: 4096 - len(head)]
            if args.flip_at >= 0 and sent <= args.flip_at < sent + len(data):
                i = args.flip_at - sent
                data = data[:i] + bytes([data[i] ^ 0xFF]) + data[i + 1:]
            if args.drop_after >= 0 and sent + len(data) >= args.drop_after:
                if take_cut():
                    upstream.sendall(data[: max(0, args.drop_after - sent)])
                    break
            upstream.sendall(data)
            sent += len(data)
    except OSError:
        pass
    finally:
        with lock, open(args.log, "ab") as f:
            f.write(head + b"\n--- connection end ---\n")
        for s in (client, upstream):
            try:
                s.shutdown(socket.SHUT_RDWR)
                s.close()
            except OSError:
                pass


def serve(listener):
    while True:
        client, _ = listener.accept()
        threading.Thread(target=handle, args=(client,), daemon=True).start()


listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)
threading.Thread(target=serve, args=(listener,), daemon=True).start()
sys.stdin.read()
