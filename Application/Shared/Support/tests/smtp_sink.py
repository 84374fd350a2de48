#!/usr/bin/python3
# smtp_sink.py HOST PORT CERT KEY MAILDIR USER PASSWORD: a local SMTP server
# that requires STARTTLS and a login; prints "listening" when ready and runs
# until SIGTERM. Mails land in MAILDIR (Maildir layout).
import signal, ssl, sys, threading
from aiosmtpd.controller import Controller
from aiosmtpd.handlers import Mailbox
from aiosmtpd.smtp import AuthResult, LoginPassword
host, port, cert, key, maildir, user, pw = sys.argv[1:8]
ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH); ctx.load_cert_chain(cert, key)
def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == user.encode() and auth_data.password == pw.encode()
    return AuthResult(success=ok, handled=False)
ctl = Controller(Mailbox(maildir), hostname=host, port=int(port), tls_context=ctx, require_starttls=True,
                 authenticator=authenticator, auth_required=True, auth_require_tls=True)
ctl.start(); print("listening", flush=True)
stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *a: stop.set()); signal.signal(signal.SIGINT, lambda *a: stop.set())
stop.wait(); ctl.stop()
