"""A real SMTP server on loopback for end-to-end tests: Debian's aiosmtpd (package python3-aiosmtpd),
run with /usr/bin/python3. It never listens anywhere but the address given (127.0.0.1 by default).

In-process use, in a thread of the test process:

    from smtpserver import SmtpServer

    with SmtpServer() as server:                  # 127.0.0.1, a port the system chooses
        ...run postrix with "port=%d" % server.port...
        got = server.wait_message()               # -> Received, or TimeoutError
        got.mail_from, got.rcpt_tos               # the envelope
        got.data                                  # the message bytes as delivered (dots unstuffed)
        got.message()                             # the same, parsed by the email package
        got.helo                                  # the HELO/EHLO name of its session

    SmtpServer(replies={"RCPT": "550 5.1.1 no such user"})   # answer one stage with a chosen reply
    server.set_reply("DATA", "451 4.3.0 try later")           # ... or change it while the server runs

    SmtpServer(starttls=tls_context(cert, key))   # offers STARTTLS and refuses mail without it
    SmtpServer(implicit=tls_context(cert, key))   # TLS from the first byte
    SmtpServer(pipelining=True)                   # offers PIPELINING (RFC 2920) in its reply to EHLO
    SmtpServer(size_limit=N)                      # announces SIZE N (RFC 1870) and refuses larger messages
    SmtpServer(smtputf8=True)                     # offers SMTPUTF8 (RFC 6531): UTF-8 addresses are taken
    SmtpServer(on_mail=callback)                  # calls callback() at each MAIL, before the server replies
    got.tls                                       # whether the message came over TLS
    server.commands                               # the verbs of every command, in order ("EHLO", "MAIL", ...)
    server.ahead                                  # the verbs of commands that came with more input behind
                                                  # them, not yet read: what a pipelining client sends

    SmtpServer(starttls=..., accounts={"tim": "secret"})     # offers AUTH PLAIN LOGIN over TLS, requires it
    SmtpServer(implicit=..., accounts=..., mechanisms=["XOAUTH2", "OAUTHBEARER"])   # the secret is a token
    server.logins                                 # every AUTH: (mechanism, user, accepted)
    server.error_responses                        # the client's answers to OAuth error challenges (bytes)

Accounts: user -> secret. A secret "454" makes every login of that user a temporary failure. XOAUTH2 and
OAUTHBEARER check the token, and OAUTHBEARER also host=localhost and port=<the server's port>; a refused
token gets the error challenge of RFC 7628 section 3.2.2 before the 535.

Stages: "HELO", "MAIL", "RCPT", "DATA" (the reply after the end of the data), and "RCPT <address>" for
the RCPT of that one address. A refused MAIL or RCPT is
not recorded in the envelope, as a real server would do. Every message that reaches the end of its data is
in server.messages, refused or not (Received.accepted); server.quits counts QUIT commands.

Subprocess use, for instance inside a network namespace of its own:

    /usr/bin/python3 smtpserver.py [--host H] [--port P] [--reply STAGE=REPLY]...
                                   [--starttls CERT,KEY | --implicit CERT,KEY] -- COMMAND [ARG...]

starts the server, runs COMMAND with POSTRIX_SMTP_PORT set to the server's port, waits for it, stops the
server and prints one JSON object on standard output:
    {"port": P, "returncode": N, "stdout": "...", "stderr": "...",
     "messages": [{"mail_from": "...", "rcpt_tos": [...], "data_b64": "...", "helo": "...",
                   "accepted": true}], "quits": N}
Use run_json(...) to read it back as Received objects.
"""
import argparse
import asyncio
import base64
import email
import email.policy
import json
import os
import ssl
import subprocess
import sys
import threading
import warnings
from dataclasses import dataclass, field

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword

STAGES = ("HELO", "MAIL", "RCPT", "DATA")


@dataclass
class Received:
    mail_from: str
    rcpt_tos: list
    data: bytes
    helo: str = ""
    accepted: bool = True
    tls: bool = False
    mail_options: list = field(default_factory=list)  # the parameters of MAIL, e.g. ["SIZE=1234"]

    def message(self):
        """The data parsed by Python's email package (modern policy)."""
        return email.message_from_bytes(self.data, policy=email.policy.default)

    def to_json(self):
        return {"mail_from": self.mail_from, "rcpt_tos": list(self.rcpt_tos),
                "data_b64": base64.b64encode(self.data).decode("ascii"), "helo": self.helo,
                "accepted": self.accepted, "tls": self.tls, "mail_options": list(self.mail_options)}

    @classmethod
    def from_json(cls, item):
        return cls(item["mail_from"], list(item["rcpt_tos"]), base64.b64decode(item["data_b64"]),
                   item.get("helo", ""), item.get("accepted", True), item.get("tls", False),
                   list(item.get("mail_options", [])))


class _Handler:
    def __init__(self, owner):
        self.owner = owner

    def _reply(self, stage):
        with self.owner._lock:
            return self.owner._replies.get(stage)

    def _saw(self, verb, server=None):
        # Input already waiting behind a command is what a client that pipelines has sent with it.
        reader = getattr(server, "_reader", None)
        waiting = bool(getattr(reader, "_buffer", b""))
        with self.owner._lock:
            self.owner.commands.append(verb)
            if waiting:
                self.owner.ahead.append(verb)

    async def handle_HELO(self, server, session, envelope, hostname):
        self._saw("HELO")
        session.host_name = hostname
        return self._reply("HELO") or "250 sink.test"

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        self._saw("EHLO", server)
        session.host_name = hostname
        reply = self._reply("HELO")
        if reply:
            return [reply]
        if self.owner._pipelining:
            responses.insert(len(responses) - 1, "250-PIPELINING")
        return responses

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        self._saw("MAIL", server)
        if self.owner._on_mail:
            self.owner._on_mail()
        reply = self._reply("MAIL")
        if reply and not reply.startswith("2"):
            return reply
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return reply or "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        self._saw("RCPT", server)
        reply = self._reply("RCPT " + address) or self._reply("RCPT")
        if reply and not reply.startswith("2"):
            return reply
        envelope.rcpt_tos.append(address)
        return reply or "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self._saw("DATA")
        reply = self._reply("DATA") or "250 OK: queued"
        received = Received(envelope.mail_from, list(envelope.rcpt_tos), bytes(envelope.original_content),
                            session.host_name or "", reply.startswith("2"),
                            self.owner._implicit is not None or session.ssl is not None,
                            list(envelope.mail_options))
        with self.owner._lock:
            self.owner.messages.append(received)
            self.owner._changed.notify_all()
        return reply

    async def handle_QUIT(self, server, session, envelope):
        self._saw("QUIT")
        with self.owner._lock:
            self.owner.quits += 1
            self.owner._changed.notify_all()
        return "221 Bye"


class _AuthSmtp(SMTP):
    # RFC 4954 section 4: a server takes AUTH responses of 12288 bytes a line; aiosmtpd's default is 1001.
    line_length_limit = 12288


class _AuthHandler(_Handler):
    """_Handler with the OAuth2 mechanisms, which aiosmtpd lacks: it offers every auth_* method it finds."""

    async def _oauth(self, server, args, mechanism, parse):
        if len(args) == 1:
            blob = await server.challenge_auth("")  # RFC 4954 section 4: an empty challenge, then the response
            if blob is MISSING:
                return AuthResult(success=False, handled=True)
        else:
            try:
                blob = base64.b64decode(args[1], validate=True)
            except ValueError:
                await server.push("501 5.5.2 Can't decode base64")
                return AuthResult(success=False, handled=True)
        user, token, fields_ok = parse(blob)
        accepted = fields_ok and self.owner.accounts.get(user) == token
        self.owner._record_login(mechanism, user, accepted)
        if accepted:
            return AuthResult(success=True, auth_data=LoginPassword(user.encode(), b""))
        report = json.dumps({"status": "invalid_token", "scope": "https://mail.example/"}, separators=(",", ":"))
        response = await server.challenge_auth(report)
        with self.owner._lock:
            self.owner.error_responses.append(response if response is not MISSING else None)
        if response is MISSING:
            return AuthResult(success=False, handled=True)
        return AuthResult(success=False, handled=False, message="535 5.7.8 Token not accepted")

    async def auth_XOAUTH2(self, server, args):
        def parse(blob):
            fields = blob.split(b"\x01")
            ok = len(fields) == 4 and fields[0].startswith(b"user=") and fields[1].startswith(b"auth=Bearer ") \
                and fields[2:] == [b"", b""]
            return (fields[0][5:].decode("utf-8", "replace") if ok else "",
                    fields[1][12:].decode("utf-8", "replace") if ok else "", ok)
        return await self._oauth(server, args, "XOAUTH2", parse)

    async def auth_OAUTHBEARER(self, server, args):
        port = self.owner.port

        def parse(blob):
            header, _, rest = blob.partition(b"\x01")
            pairs = dict(item.split(b"=", 1) for item in rest.split(b"\x01") if b"=" in item)
            ok = header.startswith(b"n,a=") and header.endswith(b",") and rest.endswith(b"\x01\x01") \
                and pairs.get(b"host") == b"localhost" and pairs.get(b"port") == str(port).encode() \
                and pairs.get(b"auth", b"").startswith(b"Bearer ")
            user = header[4:-1].decode("utf-8", "replace").replace("=2C", ",").replace("=3D", "=")
            return user, pairs.get(b"auth", b"")[7:].decode("utf-8", "replace"), ok
        return await self._oauth(server, args, "OAUTHBEARER", parse)


def tls_context(cert_file, key_file, client_ca=None, tls_versions=None):
    """A server-side TLS context with this certificate; with `client_ca`, a client certificate from that CA
    is required. `tls_versions` (minimum, maximum) limits the protocol, e.g. to offer only old versions."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert_file, key_file)
    if client_ca:
        context.load_verify_locations(client_ca)
        context.verify_mode = ssl.CERT_REQUIRED
    if tls_versions:
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)  # offering old versions is the point
            context.minimum_version, context.maximum_version = tls_versions
    return context


class SmtpServer:
    """aiosmtpd on `host`:`port` (0: a free port) in a thread of its own. See the module docstring."""

    def __init__(self, host="127.0.0.1", port=0, replies=None, starttls=None, implicit=None, accounts=None,
                 mechanisms=("PLAIN", "LOGIN"), pipelining=False, size_limit=None, smtputf8=False, on_mail=None):
        self.host = host
        self._on_mail = on_mail  # called at each MAIL, before its reply: what may happen during a session
        self._smtputf8 = smtputf8
        self.port = port
        self.messages = []
        self.commands = []
        self.ahead = []
        self._pipelining = pipelining
        self._size_limit = size_limit
        self._starttls = starttls
        self._implicit = implicit
        self.accounts = accounts
        self._mechanisms = set(mechanisms)
        self.logins = []
        self.error_responses = []
        self.quits = 0
        self._replies = {}
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        for stage, reply in (replies or {}).items():
            self.set_reply(stage, reply)
        self._loop = None
        self._server = None
        self._thread = None

    def set_reply(self, stage, reply):
        """Answer `stage` (HELO, MAIL, RCPT or DATA) with `reply`, e.g. "550 5.1.1 no"; None: the usual."""
        if stage not in STAGES and not stage.startswith("RCPT "):
            raise ValueError("unknown stage %r (one of %s)" % (stage, ", ".join(STAGES)))
        with self._lock:
            if reply is None:
                self._replies.pop(stage, None)
            else:
                self._replies[stage] = reply

    def _record_login(self, mechanism, user, accepted):
        with self._lock:
            self.logins.append((mechanism, user, accepted))

    def _authenticate(self, server, session, envelope, mechanism, auth_data):
        """aiosmtpd's check of PLAIN and LOGIN credentials."""
        user = auth_data.login.decode("utf-8", "replace")
        secret = self.accounts.get(user)
        if secret == "454":
            self._record_login(mechanism, user, False)
            return AuthResult(success=False, handled=False, message="454 4.7.0 Temporary authentication failure")
        accepted = secret is not None and auth_data.password == secret.encode()
        self._record_login(mechanism, user, accepted)
        # handled=False: aiosmtpd then sends the refusal itself (its default is to leave that to us).
        return AuthResult(success=accepted, handled=False, auth_data=auth_data)

    def start(self):
        ready = threading.Event()
        failure = []

        def run():
            self._loop = asyncio.new_event_loop()
            asyncio.set_event_loop(self._loop)
            handler = _Handler(self) if self.accounts is None else _AuthHandler(self)
            auth = {}
            if self.accounts is not None:
                # aiosmtpd knows only STARTTLS as TLS: under implicit TLS it would never offer AUTH.
                auth = {"authenticator": self._authenticate, "auth_required": True,
                        "auth_require_tls": self._implicit is None,
                        "auth_exclude_mechanism": {"PLAIN", "LOGIN", "XOAUTH2", "OAUTHBEARER"} - self._mechanisms}
            try:
                self._server = self._loop.run_until_complete(self._loop.create_server(
                    lambda: (SMTP if self.accounts is None else _AuthSmtp)(
                        handler, hostname="sink.test", ident="postrix test sink", loop=self._loop,
                        tls_context=self._starttls, require_starttls=self._starttls is not None,
                        enable_SMTPUTF8=self._smtputf8, **auth,
                        **({"data_size_limit": self._size_limit} if self._size_limit else {})),
                    host=self.host, port=self.port, ssl=self._implicit))
            except Exception as error:  # reported to the caller of start()
                failure.append(error)
                ready.set()
                return
            self.port = self._server.sockets[0].getsockname()[1]
            ready.set()
            self._loop.run_forever()
            self._server.close()
            self._loop.run_until_complete(self._server.wait_closed())
            self._loop.close()

        self._thread = threading.Thread(target=run, name="smtpserver", daemon=True)
        self._thread.start()
        ready.wait(30)
        if failure:
            self._thread.join()
            raise failure[0]
        if not ready.is_set():
            raise RuntimeError("the SMTP server did not start")
        return self

    def stop(self):
        if self._thread and self._loop and self._thread.is_alive():
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(30)
        self._thread = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    def wait_message(self, index=0, timeout=30):
        """The message number `index` (0: the first) once it has arrived; TimeoutError otherwise."""
        with self._changed:
            if not self._changed.wait_for(lambda: len(self.messages) > index, timeout):
                raise TimeoutError("no message %d within %s s" % (index, timeout))
            return self.messages[index]

    def wait_quit(self, count=1, timeout=30):
        """True once `count` QUIT commands have arrived."""
        with self._changed:
            return self._changed.wait_for(lambda: self.quits >= count, timeout)


def run_json(output):
    """Reads what the subprocess form printed: (the JSON object as a dict, [Received, ...])."""
    result = json.loads(output)
    return result, [Received.from_json(item) for item in result["messages"]]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--reply", action="append", default=[], metavar="STAGE=REPLY")
    parser.add_argument("--timeout", type=float, default=120, help="longest the command may run (seconds)")
    parser.add_argument("--starttls", metavar="CERT,KEY", help="offer and require STARTTLS with this certificate")
    parser.add_argument("--implicit", metavar="CERT,KEY", help="TLS from the first byte with this certificate")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("a command to run is needed")
    replies = dict(item.split("=", 1) for item in args.reply)
    tls = {mode: tls_context(*getattr(args, mode).split(",", 1))
           for mode in ("starttls", "implicit") if getattr(args, mode)}
    with SmtpServer(args.host, args.port, replies, **tls) as server:
        env = dict(os.environ, POSTRIX_SMTP_PORT=str(server.port))
        done = subprocess.run(command, env=env, capture_output=True, timeout=args.timeout)
        # The client's QUIT may still be on its way when the command has exited only in odd cases; a short
        # wait keeps the record complete without slowing the usual case.
        if server.messages:
            server.wait_quit(1, timeout=2)
        out = {"port": server.port, "returncode": done.returncode,
               "stdout": done.stdout.decode("utf-8", "replace"), "stderr": done.stderr.decode("utf-8", "replace"),
               "messages": [m.to_json() for m in server.messages], "quits": server.quits}
    json.dump(out, sys.stdout)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
