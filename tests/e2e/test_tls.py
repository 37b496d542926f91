"""postrix over TLS against a real server (aiosmtpd) on loopback, with certificates made for the test:
STARTTLS and implicit TLS delivering, and every way a secure session can fail, with its exit status, its
diagnostic and proof that nothing of the message went out."""
import logging
import os
import socket
import ssl
import subprocess
import tempfile
import threading
import unittest

from certificates import TestPki
from smtpserver import SmtpServer, tls_context
from smtpserver import run_json
from test_delivery import (POSTRIX, PYTHON, RECIPIENT, SENDER, SUBJECT, TEXT, Settings, free_port, namespace_prefix,
                           run_postrix, text_of, words)

HERE = os.path.dirname(os.path.abspath(__file__))

PROTOCOL = 76   # EX_PROTOCOL: no secure session
TEMPFAIL = 75
CONFIG = 78

PERMISSIVE_OPENSSL_CONF = """openssl_conf = openssl_init
[openssl_init]
ssl_conf = ssl_sect
[ssl_sect]
system_default = system_default_sect
[system_default_sect]
MinProtocol = TLSv1
CipherString = DEFAULT:@SECLEVEL=0
"""


class ScriptedPeer:
    """A plain-text SMTP peer on loopback for what aiosmtpd will not do (refuse STARTTLS, inject a reply):
    greets, answers EHLO with `ehlo`, answers STARTTLS with `starttls` (sent in one write, with whatever
    follows it), QUIT with 221, and keeps every byte the client sends."""

    def __init__(self, starttls, ehlo="250-sink.test\r\n250 STARTTLS\r\n"):
        self.replies = {b"EHLO": ehlo.encode(), b"STARTTLS": starttls.encode(), b"QUIT": b"221 bye\r\n"}
        self.received = b""
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)

    def _serve(self):
        connection, _ = self.listener.accept()
        with connection:
            connection.settimeout(30)
            connection.sendall(b"220 sink.test ESMTP\r\n")
            pending = b""
            while True:
                chunk = connection.recv(4096)
                if not chunk:
                    return
                self.received += chunk
                pending += chunk
                while b"\r\n" in pending:
                    line, pending = pending.split(b"\r\n", 1)
                    reply = self.replies.get(line.split(b" ", 1)[0].upper(), b"500 what?\r\n")
                    connection.sendall(reply)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.listener.close()
        self.thread.join(30)

    def commands(self):
        return [line.split(b" ", 1)[0].decode("ascii", "replace") for line in self.received.split(b"\r\n") if line]


class TlsTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        logging.getLogger("mail.log").setLevel(logging.CRITICAL)  # refused handshakes and logins are expected
        if not os.access(POSTRIX, os.X_OK):
            raise AssertionError("postrix binary not found at %s" % POSTRIX)
        cls.directory = tempfile.TemporaryDirectory()
        cls.pki = TestPki(cls.directory.name)

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    def context(self, label="good", **options):
        return tls_context(*self.pki.server(label), **options)

    def deliver(self, smtp, env=None, **settings):
        values = {"server": "localhost", "tls_ca_file": self.pki.ca_file}
        values.update(settings)
        with Settings(port=smtp.port, **values) as config:
            if env is None:
                return run_postrix(config)
            return subprocess.run([POSTRIX, config, RECIPIENT, "greeting"], capture_output=True, text=True,
                                  timeout=120, env=dict(os.environ, **env))

    def assertDelivered(self, done, server):
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, "Message sent.\n")
        self.assertEqual(done.stderr, "")
        got = server.wait_message()
        self.assertTrue(got.tls, "the message did not come over TLS")
        self.assertEqual(got.mail_from, SENDER)
        self.assertEqual(got.rcpt_tos, [RECIPIENT])
        message = got.message()
        self.assertEqual(message["Subject"], SUBJECT)
        self.assertEqual(words(text_of(message)), words(TEXT))
        self.assertTrue(server.wait_quit(), "no QUIT after the message")

    def assertRefused(self, done, server, status, *phrases):
        self.assertEqual(done.returncode, status, done.stderr)
        self.assertEqual(done.stdout, "Error sending message.\n")
        self.assertTrue(done.stderr.startswith("postrix: "), done.stderr)
        for phrase in phrases:
            self.assertIn(phrase, done.stderr)
        if server is not None:
            self.assertEqual(server.messages, [])
            self.assertFalse({"MAIL", "RCPT", "DATA"} & set(server.commands), server.commands)


class Delivery(TlsTestCase):
    def test_starttls_and_implicit_tls_deliver(self):
        for mode in ("starttls", "implicit"):
            with self.subTest(mode=mode), SmtpServer(**{mode: self.context()}) as server:
                self.assertDelivered(self.deliver(server, tls=mode), server)

    def test_address_literal_is_checked_against_the_certificate_addresses(self):
        with SmtpServer(implicit=self.context("ip_only")) as server:
            self.assertDelivered(self.deliver(server, tls="implicit", server="127.0.0.1"), server)

    def test_pinned_fingerprint_trusts_a_self_signed_certificate(self):
        pin = self.pki.fingerprint("self_signed")
        for written in (pin, pin.replace(":", "").lower()):
            with self.subTest(pin=written), SmtpServer(starttls=self.context("self_signed")) as server:
                done = self.deliver(server, tls="starttls", tls_ca_file=None, tls_fingerprint=written)
                self.assertDelivered(done, server)

    def test_client_certificate_is_presented(self):
        cert, key = self.pki.client
        with SmtpServer(implicit=self.context(client_ca=self.pki.ca_file)) as server:
            done = self.deliver(server, tls="implicit", tls_cert_file=cert, tls_key_file=key)
            self.assertDelivered(done, server)
        # Under TLS 1.2 the server refuses a client without a certificate within the handshake. (Under TLS 1.3
        # it can only do so after the client's handshake has finished: the session then ends at the
        # greeting, a lost connection.)
        tls12 = (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_2)
        with SmtpServer(implicit=self.context(client_ca=self.pki.ca_file, tls_versions=tls12)) as server:
            self.assertRefused(self.deliver(server, tls="implicit"), server, PROTOCOL, "TLS handshake failed")


class Refusal(TlsTestCase):
    def test_certificate_not_accepted(self):
        fingerprint = lambda label: "SHA-256 fingerprint is " + self.pki.fingerprint(label)
        cases = [
            ("self_signed", {}, "certificate for localhost is not trusted: self-signed certificate"),
            ("wrong_name", {}, "certificate is for other.example.org, not localhost"),
            ("expired", {}, "certificate for localhost is not trusted: certificate has expired"),
            ("not_yet_valid", {}, "certificate for localhost is not trusted: certificate is not yet valid"),
            # RFC 6125: the name is looked for in the subject alternative names only, never in the CN; the
            # diagnostic says so rather than "for localhost, not localhost".
            ("cn_only", {}, "certificate for localhost has no subjectAltName, only the common name localhost, "
                            "which is not checked"),
            # An IP literal is checked against the certificate's IP addresses, never against its DNS names.
            ("wrong_name", {"server": "127.0.0.1", "tls": "implicit"},
             "certificate is for other.example.org, not 127.0.0.1: it holds no IP address"),
            ("ip_as_dns", {"server": "127.0.0.1", "tls": "implicit"},
             "certificate names 127.0.0.1 as a DNS name, not as an IP address"),
            ("good", {"tls_fingerprint": self.pki.fingerprint("self_signed")},
             "certificate for localhost is not the pinned one"),
            # Without tls_ca_file the system's store decides, and it knows nothing of the test CA.
            ("good", {"tls_ca_file": None}, "certificate for localhost is not trusted"),
        ]
        for label, settings, phrase in cases:
            mode = settings.get("tls", "starttls")
            with self.subTest(certificate=label, settings=settings), \
                    SmtpServer(**{mode: self.context(label)}) as server:
                values = {"tls": mode}
                values.update(settings)
                done = self.deliver(server, **values)
                self.assertRefused(done, server, PROTOCOL, "Certificate not accepted", fingerprint(label))
                if phrase:
                    self.assertIn(phrase, done.stderr)

    def test_starttls_is_never_opportunistic(self):
        # A server without STARTTLS, and one that refuses it: QUIT, and nothing else.
        cases = [
            (SmtpServer(), PROTOCOL, "Server does not offer STARTTLS"),
        ]
        for server, status, phrase in cases:
            with self.subTest(phrase=phrase), server:
                done = self.deliver(server, tls="starttls")
                self.assertRefused(done, server, status, phrase)
                self.assertEqual(server.commands, ["EHLO", "QUIT"])

    def test_a_tls_key_without_tls_requires_starttls(self):
        # A fingerprint (or a CA file) on a port where TLS would be off by default: the user asked for TLS,
        # so a plain server gets nothing but QUIT, never the message in clear.
        for settings in ({"tls_fingerprint": self.pki.fingerprint("good"), "tls_ca_file": None},
                         {"tls_ca_file": self.pki.ca_file}):
            with self.subTest(settings=settings), SmtpServer() as server:
                self.assertNotIn(server.port, (465, 587))
                done = self.deliver(server, **settings)
                self.assertRefused(done, server, PROTOCOL, "Server does not offer STARTTLS")
                self.assertEqual(server.commands, ["EHLO", "QUIT"])

    def test_starttls_refused_or_answered_with_an_injection(self):
        cases = [
            ("554 5.7.0 no TLS here\r\n", PROTOCOL, "554:TLS not available", ["EHLO", "STARTTLS", "QUIT"]),
            ("454 4.7.0 TLS not available now\r\n", TEMPFAIL, "454:TLS not available", ["EHLO", "STARTTLS", "QUIT"]),
            # A reply queued behind the 220: never read, never answered, not even with a ClientHello.
            ("220 go ahead\r\n250-sink.test\r\n250 AUTH PLAIN\r\n", PROTOCOL, "Unexpected data after STARTTLS",
             ["EHLO", "STARTTLS"]),
        ]
        for reply, status, phrase, commands in cases:
            with self.subTest(reply=reply), ScriptedPeer(reply) as peer:
                done = self.deliver(peer, tls="starttls")
                self.assertRefused(done, None, status, phrase)
            self.assertEqual(peer.commands(), commands)
            self.assertTrue(peer.received.endswith(b"\r\n"), peer.received)

    def test_old_protocol_only_server_is_refused(self):
        versions = (ssl.TLSVersion.TLSv1, ssl.TLSVersion.TLSv1_1)
        try:
            context = self.context(tls_versions=versions)
        except (ssl.SSLError, ValueError) as error:
            self.skipTest("this Python cannot offer TLS 1.0/1.1: %s" % error)
        # The system's OpenSSL settings would refuse old protocols by themselves; these allow everything, so
        # that only postrix's own minimum stands between it and TLS 1.1.
        with SmtpServer(implicit=context) as server, tempfile.NamedTemporaryFile("w", suffix=".cnf") as permissive:
            permissive.write(PERMISSIVE_OPENSSL_CONF)
            permissive.flush()
            done = self.deliver(server, tls="implicit", env={"OPENSSL_CONF": permissive.name})
            self.assertRefused(done, server, PROTOCOL, "TLS handshake failed")

    def test_tls12_suites_without_forward_secrecy_or_aead_are_refused(self):
        # CBC suites with SHA-1 or SHA-384 MACs, which OpenSSL's defaults still allow: a server that offers
        # nothing better gets no session. (The test certificates have ECDSA keys, so the static-RSA suites
        # such as AES128-SHA, which the same list leaves out, cannot be offered here.)
        for suite in ("ECDHE-ECDSA-AES128-SHA", "ECDHE-ECDSA-AES256-SHA384"):
            context = self.context(tls_versions=(ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_2))
            try:
                context.set_ciphers(suite + ":@SECLEVEL=0")
            except ssl.SSLError as error:
                self.skipTest("this Python cannot offer %s: %s" % (suite, error))
            with self.subTest(suite=suite), SmtpServer(implicit=context) as server, \
                    tempfile.NamedTemporaryFile("w", suffix=".cnf") as permissive:
                permissive.write(PERMISSIVE_OPENSSL_CONF)
                permissive.flush()
                done = self.deliver(server, tls="implicit", env={"OPENSSL_CONF": permissive.name})
                self.assertRefused(done, server, PROTOCOL, "TLS handshake failed")

    def test_plain_server_on_an_implicit_tls_port(self):
        with SmtpServer() as server:
            done = self.deliver(server, tls="implicit")
            self.assertRefused(done, server, PROTOCOL, "TLS handshake failed")


class SettingsErrors(TlsTestCase):
    def test_tls_settings_are_checked_before_connecting(self):
        garbage = os.path.join(self.directory.name, "garbage.pem")
        with open(garbage, "w") as f:
            f.write("not a certificate\n")
        # A CA file others may change lets them pose as the server: refused, the fix named.
        shared_ca = os.path.join(self.directory.name, "shared-ca.pem")
        with open(self.pki.ca_file, "rb") as source, open(shared_ca, "wb") as copy:
            copy.write(source.read())
        os.chmod(shared_ca, 0o666)
        cert, key = self.pki.client
        other_cert, _ = self.pki.server("good")
        cases = [
            ({"tls_ca_file": shared_ca}, '"tls_ca_file": %s holds the certificates trusted to vouch for a server but '
                                         'can be written by others (mode 0666); run: chmod go-w %s'
                                         % (shared_ca, shared_ca)),
            ({"tls": "sometimes"}, '"tls" must be off, starttls or implicit'),
            ({"tls_ca_file": "/nonexistent/ca.pem"}, '"tls_ca_file": cannot read /nonexistent/ca.pem'),
            ({"tls_ca_file": self.directory.name}, '"tls_ca_file": cannot read'),
            ({"tls_ca_file": garbage}, '"tls_ca_file": ' + garbage),
            ({"tls_fingerprint": "AB:CD"}, '"tls_fingerprint" must be a SHA-256 fingerprint'),
            ({"tls_cert_file": cert}, '"tls_cert_file" and "tls_key_file" go together'),
            ({"tls_key_file": key}, '"tls_cert_file" and "tls_key_file" go together'),
            ({"tls_cert_file": garbage, "tls_key_file": key}, '"tls_cert_file": ' + garbage),
            ({"tls_cert_file": cert, "tls_key_file": garbage}, '"tls_key_file": ' + garbage),
            ({"tls_cert_file": other_cert, "tls_key_file": key}, '"tls_key_file": ' + key + ": not the key of"),
        ]
        for settings, phrase in cases:
            values = {"server": "localhost", "port": free_port(), "tls": "starttls"}
            values.update(settings)
            with self.subTest(settings=settings), Settings(**values) as config:
                done = run_postrix(config)
                self.assertEqual(done.returncode, CONFIG, done.stderr)
                self.assertEqual(done.stdout, "Error reading settings from configuration file.  Aborted.\n")
                self.assertIn(phrase, done.stderr)


class SubmissionPorts(TlsTestCase):
    """Ports 465 and 587 choose their TLS mode when the key "tls" is absent."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.prefix = namespace_prefix()
        if cls.prefix is None:
            raise unittest.SkipTest("this system allows no private network namespace (unshare -n failed)")

    def test_port_decides_the_mode(self):
        for port, mode in ((587, "--starttls"), (465, "--implicit")):
            with self.subTest(port=port), Settings(server="localhost", port=port,
                                                   tls_ca_file=self.pki.ca_file) as config:
                done = subprocess.run(self.prefix + [PYTHON, os.path.join(HERE, "smtpserver.py"), "--port", str(port),
                                                     mode, ",".join(self.pki.server("good")), "--",
                                                     POSTRIX, config, RECIPIENT, "greeting"],
                                      capture_output=True, text=True, timeout=180)
                self.assertEqual(done.returncode, 0, done.stderr)
                result, messages = run_json(done.stdout)
                self.assertEqual(result["returncode"], 0, result["stderr"])
                self.assertEqual(len(messages), 1)
                self.assertTrue(messages[0].tls)


if __name__ == "__main__":
    unittest.main()
