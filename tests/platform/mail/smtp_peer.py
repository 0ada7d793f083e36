#!/usr/bin/python3
"""A real SMTP server for the mail tests, on 127.0.0.1 and a free port.

Modes: "starttls" (clear greeting, STARTTLS required, AUTH after it), "smtps" (TLS from the
first byte), "silent" (accepts and never answers), "garbage" (answers something that is not
SMTP). Recipients given with --reject are refused; a message to a --drop-for address has its
connection closed instead of an answer. Every message received is saved under OUT/<n>/: raw.eml as received, envelope.txt
("from X", "rcpt Y", "auth LOGIN", "tls yes|no"), headers.txt (one decoded "Name: value" a
line), body.html (the decoded HTML part) and attach-<file name> (the decoded attachment
bytes). Every AUTH attempt is appended to OUT/auth.txt as "login<TAB>password<TAB>ok|refused".
The chosen port is written to the port file once the server listens.
"""

import argparse
import asyncio
import ctypes
import email
import email.policy
import os
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

HOSTNAME = "mail.tessivon.test"


def write_atomically(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


class Sink:
    def __init__(self, out, reject, drop_for):
        self.out = out
        self.reject = set(a.lower() for a in reject)
        self.drop_for = set(a.lower() for a in drop_for)
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.reject:
            return "550 5.1.1 <%s>: mailbox unavailable" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if any(r.lower() in self.drop_for for r in envelope.rcpt_tos):
            server.transport.close()
            return "421 closing"
        self.count += 1
        final = os.path.join(self.out, str(self.count))
        work = final + ".part"
        os.makedirs(work)
        raw = envelope.original_content or b""
        write_atomically(os.path.join(work, "raw.eml"), raw)
        tls = session.ssl is not None or server.transport.get_extra_info("sslcontext") is not None
        login = getattr(session.auth_data, "login", None)
        lines = ["from " + (envelope.mail_from or "")]
        lines += ["rcpt " + r for r in envelope.rcpt_tos]
        lines.append("auth " + (login.decode() if isinstance(login, bytes) else (login or "-")))
        lines.append("tls " + ("yes" if tls else "no"))
        write_atomically(os.path.join(work, "envelope.txt"), ("\n".join(lines) + "\n").encode())
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        headers = []
        for name, value in msg.items():
            headers.append("%s: %s" % (name, str(value).replace("\r", " ").replace("\n", " ")))
        write_atomically(os.path.join(work, "headers.txt"), ("\n".join(headers) + "\n").encode())
        html = msg.get_body(preferencelist=("html",))
        if html is not None:
            write_atomically(os.path.join(work, "body.html"), html.get_content().encode())
        for part in msg.iter_attachments():
            name = os.path.basename(part.get_filename() or "unnamed")
            content = part.get_content()
            if isinstance(content, str):
                content = content.encode()
            write_atomically(os.path.join(work, "attach-" + name), content)
        os.rename(work, final)
        return "250 OK queued"


def make_authenticator(out, accounts):
    def authenticator(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        login = auth_data.login.decode()
        given = auth_data.password.decode()
        ok = accounts.get(login) == given
        with open(os.path.join(out, "auth.txt"), "a") as f:
            f.write("%s\t%s\t%s\n" % (login, given, "ok" if ok else "refused"))
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)
    return authenticator


async def silent(reader, writer):
    await asyncio.sleep(3600)


async def garbage(reader, writer):
    writer.write(b"HTTP/1.1 400 Bad Request\r\nthis is not mail\r\n")
    await writer.drain()
    await asyncio.sleep(3600)


async def watch_parent(parent):
    # The test that started this server may die without stopping it: go with it.
    while os.getppid() == parent:
        await asyncio.sleep(0.5)
    asyncio.get_running_loop().stop()


def main():
    parent = os.getppid()
    try:
        ctypes.CDLL("libc.so.6").prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except OSError:
        pass
    p = argparse.ArgumentParser()
    p.add_argument("--mode", required=True, choices=["starttls", "smtps", "silent", "garbage"])
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--out", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--account", action="append", default=[], help="LOGIN:PASSWORD, accepted by AUTH")
    p.add_argument("--reject", action="append", default=[])
    p.add_argument("--drop-for", action="append", default=[],
                   help="close the connection instead of answering a message to this address")
    a = p.parse_args()
    os.makedirs(a.out, exist_ok=True)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    context = None
    if a.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.check_hostname = False
        context.load_cert_chain(a.cert, a.key)

    if a.mode in ("silent", "garbage"):
        coro = asyncio.start_server(silent if a.mode == "silent" else garbage, "127.0.0.1", 0)
    else:
        handler = Sink(a.out, a.reject, a.drop_for)
        accounts = dict(x.split(":", 1) for x in a.account)
        auth = make_authenticator(a.out, accounts)
        if a.mode == "starttls":
            factory = lambda: SMTP(handler, hostname=HOSTNAME, tls_context=context, require_starttls=True,
                                   auth_require_tls=True, authenticator=auth, loop=loop)
            coro = loop.create_server(factory, "127.0.0.1", 0)
        else:
            # The whole connection is TLS, which the SMTP class cannot see for itself.
            factory = lambda: SMTP(handler, hostname=HOSTNAME, auth_require_tls=False, authenticator=auth,
                                   loop=loop)
            coro = loop.create_server(factory, "127.0.0.1", 0, ssl=context)
    server = loop.run_until_complete(coro)
    port = server.sockets[0].getsockname()[1]
    write_atomically(a.port_file, str(port).encode())
    loop.create_task(watch_parent(parent))
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    sys.exit(main())
