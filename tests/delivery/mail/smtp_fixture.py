#!/usr/bin/python3
# Local SMTP server for the e-mail tests (run with Debian's /usr/bin/python3,
# which has aiosmtpd). Listens on 127.0.0.1 only: plain, STARTTLS, implicit
# TLS and implicit TLS with a certificate for another host name, each with
# AUTH PLAIN and LOGIN required; and plain without login, offering no AUTH. Each accepted message is saved as NNN.eml with NNN.json beside
# it: the envelope and the message as Python's e-mail parser reads it, with
# the current policy and with the legacy compat32 one that older clients match.
import argparse, hashlib, itertools, json, logging, os, signal, ssl, threading, warnings
from email import policy
from email.header import decode_header, make_header
from email.parser import BytesParser
from email.utils import getaddresses
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

warnings.simplefilter("ignore")
# Failed handshakes and refused logins are what the tests provoke.
logging.getLogger("mail.log").setLevel(logging.CRITICAL)
ap = argparse.ArgumentParser()
for name in ("cert", "key", "wrong-cert", "wrong-key", "maildir"):
    ap.add_argument("--" + name, required=True)
for name in ("plain-port", "starttls-port", "smtps-port", "wrong-port", "noauth-port"):
    ap.add_argument("--" + name, type=int, required=True)
ap.add_argument("--user", default="alice")
ap.add_argument("--password", default="secret")
ap.add_argument("--size-limit", type=int, default=8 * 1024 * 1024)
a = ap.parse_args()
os.makedirs(a.maildir, exist_ok=True)
counter = itertools.count(1)


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login == a.user.encode()
          and auth_data.password == a.password.encode())
    return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)


def leaf_parts(msg, text_of):
    """Every non-multipart part: type, file name, disposition, size, digest
    and, for text, the text as text_of reads it."""
    parts = []
    for part in msg.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        entry = {"content_type": part.get_content_type(), "filename": part.get_filename(),
                 "disposition": part.get_content_disposition(), "size": len(payload),
                 "sha256": hashlib.sha256(payload).hexdigest()}
        if part.get_content_maintype() == "text":
            entry["text"] = text_of(part, payload)
        parts.append(entry)
    return parts


def describe(raw):
    msg = BytesParser(policy=policy.default).parsebytes(raw)
    head = raw.split(b"\r\n\r\n", 1)[0]
    def mailboxes(name):
        return [[m.display_name, m.addr_spec] for m in msg[name].addresses] if msg[name] else []
    return {"from": mailboxes("From"), "to": mailboxes("To"), "subject": str(msg["Subject"]),
            "header_names": list(msg.keys()), "headers_ascii": all(b < 0x80 for b in head),
            "ascii": all(b < 0x80 for b in raw),
            "longest_line": max(len(line) for line in raw.split(b"\r\n")),
            "defects": [str(d) for p in msg.walk() for d in p.defects],
            "parts": leaf_parts(msg, lambda part, payload: part.get_content()),
            "compat32": describe_compat32(raw)}


def describe_compat32(raw):
    msg = BytesParser(policy=policy.compat32).parsebytes(raw)

    def text(value):
        return str(make_header(decode_header(value))) if value is not None else None

    def mailboxes(name):
        return [[text(n), a] for n, a in getaddresses(msg.get_all(name, []))]
    parts = leaf_parts(msg, lambda part, payload: payload.decode(part.get_content_charset() or "ascii"))
    return {"from": mailboxes("From"), "to": mailboxes("To"), "subject": text(msg["Subject"]), "parts": parts}


class Store:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        # A mailbox that does not exist, for the delivery failures.
        if address.lower().startswith("odmitnuto@"):
            return "550 5.1.1 Mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content or envelope.content
        n = next(counter)
        info = {"mail_from": envelope.mail_from, "rcpt_tos": list(envelope.rcpt_tos),
                "auth_user": session.auth_data.login.decode() if session.authenticated else None,
                "tls": session.ssl is not None, "message": describe(raw)}
        base = os.path.join(a.maildir, f"{n:03d}")
        with open(base + ".eml", "wb") as f:
            f.write(raw)
        with open(base + ".json.tmp", "w", encoding="utf-8") as f:
            json.dump(info, f, ensure_ascii=False)
        os.rename(base + ".json.tmp", base + ".json")
        # A server that takes the whole message and closes without a reply.
        if any(r.lower().startswith("bez-potvrzeni@") for r in envelope.rcpt_tos):
            server.transport.close()
        return "250 OK stored"


def context(cert, key):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, key)
    return ctx


common = dict(authenticator=authenticator, auth_required=True, hostname="127.0.0.1",
              data_size_limit=a.size_limit)
controllers = [
    Controller(Store(), port=a.plain_port, auth_require_tls=False, **common),
    Controller(Store(), port=a.starttls_port, tls_context=context(a.cert, a.key), require_starttls=True,
               auth_require_tls=True, **common),
    # aiosmtpd counts only STARTTLS as TLS, so AUTH must be allowed here explicitly.
    Controller(Store(), port=a.smtps_port, ssl_context=context(a.cert, a.key), auth_require_tls=False, **common),
    Controller(Store(), port=a.wrong_port, ssl_context=context(a.wrong_cert, a.wrong_key), auth_require_tls=False,
               **common),
    # No TLS here and AUTH only over TLS: AUTH is neither offered nor accepted.
    Controller(Store(), port=a.noauth_port, hostname="127.0.0.1", data_size_limit=a.size_limit, auth_required=False,
               auth_require_tls=True),
]
for c in controllers:
    c.start()
print("smtp fixture ready", flush=True)
stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: stop.set())
signal.signal(signal.SIGINT, lambda *_: stop.set())
stop.wait()
for c in controllers:
    c.stop()
