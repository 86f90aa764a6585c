"""A loopback SMTP server for the alarm e-mail tests, on Debian's aiosmtpd.

smtp_sink.py PORT MODE CERT KEY LOGIN OUT_DIR
  MODE   none | starttls | smtps
  LOGIN  "user:password" to require that login, "-" for none
Each message received is written to OUT_DIR/<n>.json (from, to, subject, the
text and html parts, the login used); OUT_DIR/ready appears once it listens.
Stops on SIGTERM, or by itself after 120 s.
"""
import email
import email.policy
import json
import os
import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

port, mode, cert, key, login, out = sys.argv[1:7]
port = int(port)
count = 0
lock = threading.Lock()


class Sink:
    async def handle_DATA(self, server, session, envelope):
        global count
        msg = email.message_from_bytes(envelope.content, policy=email.policy.default)
        parts = {}
        for part in msg.walk():
            if part.get_content_maintype() == "text":
                parts[part.get_content_subtype()] = part.get_content()
        with lock:
            count += 1
            n = count
        record = {
            "from": envelope.mail_from,
            "to": envelope.rcpt_tos,
            "subject": str(msg["subject"]),
            "text": parts.get("plain", ""),
            "html": parts.get("html", ""),
            "login": session.authenticated and login.split(":")[0] or "",
            "tls": server.transport.get_extra_info("ssl_object") is not None,
        }
        with open(os.path.join(out, f"{n}.json.tmp"), "w", encoding="utf-8") as f:
            json.dump(record, f, ensure_ascii=False)
        os.rename(os.path.join(out, f"{n}.json.tmp"), os.path.join(out, f"{n}.json"))
        return "250 OK"


def check_login(server, session, envelope, mechanism, auth_data):
    if not isinstance(auth_data, LoginPassword):
        return AuthResult(success=False, handled=False)
    given = auth_data.login.decode() + ":" + auth_data.password.decode()
    return AuthResult(success=given == login)


context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(cert, key)
params = {}
# With SMTPS the whole session is TLS, which aiosmtpd does not count as
# STARTTLS: the login is not held back for it there.
if login != "-":
    params.update(authenticator=check_login, auth_required=True, auth_require_tls=(mode == "starttls"))
if mode == "starttls":
    params.update(tls_context=context, require_starttls=True)
controller = Controller(Sink(), hostname="127.0.0.1", port=port,
                        ssl_context=context if mode == "smtps" else None, **params)
controller.start()
open(os.path.join(out, "ready"), "w").close()
done = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: done.set())
done.wait(120)
controller.stop()
