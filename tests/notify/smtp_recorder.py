#!/usr/bin/env python3
"""A real SMTP server (aiosmtpd) for the notification tests.

Listens on 127.0.0.1 on a free port, prints "PORT <n>" once ready, and
appends one JSON line per accepted message to the record file: envelope,
the login the client gave (if any), the raw message and its parsed headers
and decoded body. AUTH PLAIN and LOGIN are offered without TLS and every
login is accepted. Recipients containing "reject" are refused with 550.
"""
import argparse
import asyncio
import base64
import email
import email.policy
import json
import sys

from aiosmtpd.smtp import SMTP, AuthResult


class Recorder:
    def __init__(self, path):
        self.path = path

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if "reject" in address:
            return "550 5.1.1 mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content or envelope.content
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        login = None
        if session.authenticated and session.auth_data is not None:
            login = [session.auth_data.login.decode("utf-8", "replace"),
                     session.auth_data.password.decode("utf-8", "replace")]
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "login": login,
            "raw_b64": base64.b64encode(raw).decode("ascii"),
            "headers": [[k, str(v)] for k, v in msg.items()],
            "content_type": msg.get_content_type(),
            "charset": msg.get_content_charset(),
            "body_b64": base64.b64encode(msg.get_payload(decode=True) or b"").decode("ascii"),
        }
        # Written before the 250 goes out, so the client finds it on return.
        with open(self.path, "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")
        return "250 Message accepted"


def accept_any(server, session, envelope, mechanism, auth_data):
    return AuthResult(success=True, auth_data=auth_data)


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("record")
    args = ap.parse_args()
    loop = asyncio.get_running_loop()
    handler = Recorder(args.record)
    server = await loop.create_server(
        lambda: SMTP(handler, authenticator=accept_any, auth_require_tls=False,
                     hostname="recorder.test", loop=loop),
        "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    print(f"PORT {port}", flush=True)
    # Ends when the test closes stdin or terminates the process.
    await loop.run_in_executor(None, sys.stdin.read)


asyncio.run(main())
