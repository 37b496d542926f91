"""postrix logging in to a real server (aiosmtpd and its authenticator hook) over STARTTLS and implicit TLS,
with certificates made for the test: PLAIN, LOGIN, XOAUTH2 and OAUTHBEARER delivering, every refusal with
its exit status and diagnostic, the settings that are refused before any connection, and in every case the
secret, and each base64 form of it, absent from everything postrix printed."""
import base64
import os
import subprocess
import unittest

from smtpserver import SmtpServer, tls_context
from test_delivery import POSTRIX, RECIPIENT, Settings
from test_tls import TlsTestCase

USER = "tim@example.com"
PASSWORD = "Tr0ub4dor&3 correct horse"
TOKEN = "ya29.a0AfH6SMBx-" + "k" * 2000    # a long access token: over 254 characters and over one command line

SENDMAIL = os.path.join(os.path.dirname(POSTRIX), "postrix-sendmail")
SETTINGS_ERROR = "Error reading settings from configuration file.  Aborted.\n"

NOPERM = 77
PROTOCOL = 76
TEMPFAIL = 75
CONFIG = 78


def b64(data):
    return base64.b64encode(data.encode()).decode()


def secret_forms(secret, user=USER, port=0):
    """The secret and every base64 form in which it goes on the wire."""
    return [secret, b64(secret), b64("\0%s\0%s" % (user, secret)),
            b64("user=%s\x01auth=Bearer %s\x01\x01" % (user, secret)),
            b64("n,a=%s,\x01host=localhost\x01port=%d\x01auth=Bearer %s\x01\x01" % (user, port, secret))]


class AuthTestCase(TlsTestCase):
    def server(self, mode="starttls", secret=PASSWORD, tls_files=None, **options):
        """A server that takes logins, showing the certificate `tls_files` (cert, key): the good one unless
        given."""
        options.setdefault("accounts", {USER: secret, "later@example.com": "454"})
        return SmtpServer(**{mode: tls_context(*(tls_files or self.pki.server("good")))}, **options)

    def deliver(self, server, mode=None, file_mode=0o600, verbose=True, form=(), prefix=(), stdin=None,
                **settings):
        """Runs postrix with --verbose, so that the trace is among what must hold no secret. `form` replaces
        the arguments after the settings file (["--probe"]: the probe; ["-C", None, ...]: the sendmail form,
        None standing for the file), `prefix` goes before the program."""
        values = {"server": "localhost", "tls_ca_file": self.pki.ca_file, "user": USER}
        if mode:
            values["tls"] = mode
        values.update(settings)
        with Settings(port=server.port, **values) as config:
            os.chmod(config, file_mode)
            options = ["--verbose"] if verbose else []
            if form and form[0] == "-C":
                command = [SENDMAIL] + [config if item is None else item for item in form]
            elif form:
                command = [POSTRIX] + options + list(form) + [config]
            else:
                command = [POSTRIX] + options + [config, RECIPIENT, "greeting"]
            return subprocess.run(list(prefix) + command, capture_output=True, text=True, timeout=120,
                                  input=stdin)

    def assertNothingSecret(self, done, secret, port=0):
        for form in secret_forms(secret, port=port):
            self.assertNotIn(form, done.stdout)
            self.assertNotIn(form, done.stderr)

    def assertSent(self, done, server, logins):
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, "Message sent.\n")
        got = server.wait_message()
        self.assertTrue(got.tls)
        self.assertEqual(got.rcpt_tos, [RECIPIENT])
        self.assertEqual(server.logins, logins)
        self.assertTrue(server.wait_quit(), "no QUIT after the message")

    def assertFailed(self, done, server, status, *phrases):
        self.assertEqual(done.returncode, status, done.stderr)
        self.assertEqual(done.stdout, "Error sending message.\n")
        self.assertTrue(done.stderr.splitlines()[-1].startswith("postrix: "), done.stderr)
        for phrase in phrases:
            self.assertIn(phrase, done.stderr)
        self.assertEqual(server.messages, [])
        self.assertFalse({"MAIL", "RCPT", "DATA"} & set(server.commands), server.commands)
        self.assertTrue(server.wait_quit(), "the refused session was not ended with QUIT")


class Login(AuthTestCase):
    def test_plain_and_login_over_starttls_and_implicit_tls(self):
        for mode in ("starttls", "implicit"):
            for auth, mechanism in ((None, "PLAIN"), ("plain", "PLAIN"), ("login", "LOGIN")):
                with self.subTest(mode=mode, auth=auth), self.server(mode) as server:
                    settings = {"password": '"%s"' % PASSWORD}
                    if auth:
                        settings["auth"] = auth
                    done = self.deliver(server, mode, **settings)
                    self.assertSent(done, server, [(mechanism, USER, True)])
                    self.assertNothingSecret(done, PASSWORD)
                    # The trace shows the dialogue with what carried the secret replaced.
                    sent = [line[2:] for line in done.stderr.splitlines() if line.startswith("> ")]
                    expected = ["AUTH PLAIN (hidden)"] if mechanism == "PLAIN" else ["AUTH LOGIN", "(hidden)", "(hidden)"]
                    start = sent.index(expected[0])
                    self.assertEqual(sent[start:start + len(expected)], expected)
                    self.assertIn("< 235 2.7.0 Authentication successful", done.stderr)

    def test_password_longer_than_other_values_is_used_whole(self):
        secret = "p" * 300
        with self.server("implicit", secret=secret) as server:
            done = self.deliver(server, "implicit", password=secret)
            self.assertSent(done, server, [("PLAIN", USER, True)])
            self.assertNothingSecret(done, secret)

    def test_password_command(self):
        script = os.path.join(self.directory.name, "secret-helper")
        with open(script, "w") as f:
            f.write("#!/bin/sh\necho 'unlocking the keyring' >&2\nprintf '%%s\\n' '%s'\n" % PASSWORD)
        os.chmod(script, 0o700)
        with self.server("starttls") as server:
            # Its standard error reaches the user; a file without a password may be readable by others.
            done = self.deliver(server, "starttls", file_mode=0o644, verbose=False, password_command=script)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stderr, "unlocking the keyring\n")
            self.assertEqual(server.logins, [("PLAIN", USER, True)])
            self.assertNothingSecret(done, PASSWORD)

    def test_oauth_mechanisms_send_the_token(self):
        self.token_file = os.path.join(self.directory.name, "token")
        with open(self.token_file, "w") as f:
            f.write(TOKEN + "\n")
        for auth, mechanism in (("xoauth2", "XOAUTH2"), ("oauthbearer", "OAUTHBEARER")):
            for mode in ("starttls", "implicit"):
                with self.subTest(auth=auth, mode=mode), \
                        self.server(mode, secret=TOKEN, mechanisms=["PLAIN", "XOAUTH2", "OAUTHBEARER"]) as server:
                    # The token from a helper, as a token refresher would print it.
                    done = self.deliver(server, mode, auth=auth, password_command="cat " + self.token_file)
                    self.assertSent(done, server, [(mechanism, USER, True)])
                    self.assertNothingSecret(done, TOKEN, port=server.port)


class Refusal(AuthTestCase):
    def test_wrong_password_is_exit_77_with_the_servers_reply(self):
        for auth in ("plain", "login"):
            with self.subTest(auth=auth), self.server("starttls") as server:
                done = self.deliver(server, "starttls", auth=auth, password="wrong-" + PASSWORD)
                self.assertFailed(done, server, NOPERM, "535:SMTP authentication failed",
                                  "535 5.7.8 Authentication credentials invalid")
                self.assertEqual(server.logins, [(auth.upper(), USER, False)])
                self.assertNothingSecret(done, "wrong-" + PASSWORD)

    def test_refused_token_gets_the_empty_response_and_exit_77(self):
        for auth, empty in (("xoauth2", b""), ("oauthbearer", b"\x01")):
            with self.subTest(auth=auth), \
                    self.server("implicit", secret=TOKEN, mechanisms=["XOAUTH2", "OAUTHBEARER"]) as server:
                done = self.deliver(server, "implicit", auth=auth, password="expired-token")
                self.assertFailed(done, server, NOPERM, "535 5.7.8 Token not accepted", '"status":"invalid_token"')
                self.assertEqual(server.error_responses, [empty])
                self.assertNothingSecret(done, "expired-token", port=server.port)

    def test_temporary_failure_is_exit_75(self):
        with self.server("starttls") as server:
            done = self.deliver(server, "starttls", user="later@example.com", password=PASSWORD)
            self.assertFailed(done, server, TEMPFAIL, "454:SMTP authentication failed")
            self.assertNothingSecret(done, PASSWORD)

    def test_no_mechanism_allowed_is_exit_76(self):
        cases = [
            ({"auth": "xoauth2"}, ["PLAIN", "LOGIN"], "the server offers AUTH LOGIN PLAIN, none of them allowed"),
            ({}, ["XOAUTH2"], "none of them allowed"),   # auto never sends a password as a token
        ]
        for settings, mechanisms, phrase in cases:
            with self.subTest(settings=settings), self.server("implicit", mechanisms=mechanisms) as server:
                done = self.deliver(server, "implicit", password=PASSWORD, **settings)
                self.assertFailed(done, server, PROTOCOL, "Authentication not available", phrase)
                self.assertEqual(server.logins, [])


class SettingsRefused(AuthTestCase):
    def test_refused_before_connecting(self):
        cases = [
            ("readable password", {"password": PASSWORD}, 0o640, "chmod 600"),
            ("user without TLS", {"password": PASSWORD, "tls": "off", "tls_ca_file": None}, 0o600, "credentials are sent only over TLS"),
        ]
        for name, settings, file_mode, phrase in cases:
            with self.subTest(name), self.server("starttls") as server:
                done = self.deliver(server, "starttls", file_mode=file_mode, **settings)
                self.assertEqual(done.returncode, CONFIG, done.stderr)
                self.assertEqual(done.stdout, "Error reading settings from configuration file.  Aborted.\n")
                self.assertIn(phrase, done.stderr)
                self.assertEqual(server.commands, [], "a connection was made")
                self.assertNothingSecret(done, PASSWORD)


class PasswordCommand(AuthTestCase):
    """password_command may prompt, unlock a keyring or ask a password manager: it runs only once the session
    has shown that the server is the one meant (TLS up, certificate verified, a mechanism agreed on), just
    before AUTH, and never for a server that offers no STARTTLS or shows a bad certificate."""

    def helper(self, then=None):
        """A command that leaves a line in a marker file each time it runs, then prints the password (or does
        `then`)."""
        self.marker = os.path.join(self.directory.name, "helper-ran")
        if os.path.exists(self.marker):
            os.unlink(self.marker)
        return "echo ran >> %s; %s" % (self.marker, then or "printf '%%s\\n' '%s'" % PASSWORD)

    def runs(self):
        if not os.path.exists(self.marker):
            return 0
        with open(self.marker) as f:
            return len(f.read().splitlines())

    def test_never_runs_for_a_server_not_verified(self):
        pki = self.pki
        servers = [
            ("no STARTTLS offered", lambda: SmtpServer(), "starttls", {}, "Server does not offer STARTTLS"),
            ("self-signed certificate", lambda: self.server("starttls", tls_files=pki.server("self_signed")),
             "starttls", {}, "Certificate not accepted"),
            ("certificate for another name", lambda: self.server("implicit", tls_files=pki.server("wrong_name")),
             "implicit", {}, "Certificate not accepted"),
            ("no mechanism allowed", lambda: self.server("implicit", mechanisms=["PLAIN"]), "implicit",
             {"auth": "login"}, "Authentication not available"),
        ]
        forms = [("first form", (), None), ("probe", ("--probe",), None),
                 ("sendmail form", ("-C", None, RECIPIENT), "Subject: hi\n\nhello\n")]
        for name, make, mode, settings, phrase in servers:
            for form_name, form, stdin in forms:
                with self.subTest(name, form=form_name), make() as server:
                    done = self.deliver(server, mode, form=form, stdin=stdin, password_command=self.helper(),
                                        **settings)
                    self.assertEqual(done.returncode, PROTOCOL, done.stderr)
                    self.assertIn(phrase, done.stderr)
                    self.assertEqual(self.runs(), 0, "the password command ran")
                    self.assertEqual(server.logins, [])
                    self.assertEqual(server.messages, [])

    def test_runs_once_just_before_auth(self):
        for mode in ("starttls", "implicit"):
            with self.subTest(mode=mode), self.server(mode) as server:
                done = self.deliver(server, mode, password_command=self.helper())
                self.assertSent(done, server, [("PLAIN", USER, True)])
                self.assertEqual(self.runs(), 1)
                self.assertNothingSecret(done, PASSWORD)
        # Inherited with SIGCHLD ignored (as from some service managers) the system would reap the command
        # before its status could be read.
        ignore_sigchld = ("import os, signal, sys\n"
                          "signal.signal(signal.SIGCHLD, signal.SIG_IGN)\n"
                          "os.execv(sys.argv[1], sys.argv[1:])\n")
        with self.server("starttls") as server:
            done = self.deliver(server, "starttls", prefix=["/usr/bin/python3", "-c", ignore_sigchld],
                                password_command=self.helper())
            self.assertSent(done, server, [("PLAIN", USER, True)])
            self.assertEqual(self.runs(), 1)

    def test_failure_is_a_settings_error_and_the_session_ends_with_quit(self):
        cases = [
            ("fails", {}, "echo no keyring >&2; exit 2", '"password_command" exited with status 2'),
            ("hangs", {"timeout": "1"}, "sleep 30", '"password_command" gave no answer within 1 s'),
            ("prints the password and fails", {}, "printf '%%s\\n' '%s'; exit 1" % PASSWORD,
             '"password_command" exited with status 1'),
        ]
        for name, settings, then, reason in cases:
            for form_name, form, stdout in (("first form", (), SETTINGS_ERROR), ("probe", ("--probe",), SETTINGS_ERROR),
                                            ("sendmail form", ("-C", None, RECIPIENT), "")):
                with self.subTest(name, form=form_name), self.server("starttls") as server:
                    stdin = "Subject: hi\n\nhello\n" if form_name == "sendmail form" else None
                    done = self.deliver(server, "starttls", verbose=False, form=form, stdin=stdin,
                                        password_command=self.helper(then), **settings)
                    self.assertEqual(done.returncode, CONFIG, done.stderr)
                    self.assertEqual(done.stdout, stdout)
                    self.assertEqual(self.runs(), 1)
                    # The same line as when the command ran before connecting: the settings file, the key, why.
                    last = done.stderr.splitlines()[-1]
                    self.assertTrue(last.startswith("postrix: ") and last.endswith(".ini: " + reason), last)
                    if name == "fails":
                        self.assertTrue(done.stderr.startswith("no keyring\n"), done.stderr)
                    self.assertEqual(server.logins, [])
                    self.assertEqual(server.messages, [])
                    self.assertTrue(server.wait_quit(), "the session was not ended with QUIT")
                    self.assertNothingSecret(done, PASSWORD)


if __name__ == "__main__":
    unittest.main()


class CoreFiles(unittest.TestCase):
    def test_no_core_file_once_a_password_is_held(self):
        """SIGQUIT while the password is in memory: no core file, however high the limit the caller set."""
        import signal
        import socket
        import tempfile
        with tempfile.TemporaryDirectory() as directory, socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            with Settings(server="127.0.0.1", port=listener.getsockname()[1], tls="starttls", user=USER,
                          password=PASSWORD) as config:
                os.chmod(config, 0o600)
                child = subprocess.Popen(["sh", "-c", 'ulimit -c unlimited; exec "$0" "$@"', POSTRIX,
                                          config, RECIPIENT, "greeting"],
                                         cwd=directory, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    connection, _ = listener.accept()
                    with connection:
                        connection.sendall(b"220 mx.example ESMTP\r\n")
                        self.assertTrue(connection.recv(1000).startswith(b"EHLO"))
                        # The password is held now: the session waits for the reply to EHLO.
                        with open("/proc/%d/limits" % child.pid) as limits:
                            line = next(l for l in limits if l.startswith("Max core file size"))
                        self.assertEqual(line.split()[4:6], ["0", "0"], line)
                        child.send_signal(signal.SIGQUIT)
                        _, status = os.waitpid(child.pid, 0)
                        child.returncode = -1
                finally:
                    if child.returncode is None:
                        child.kill()
                        child.wait()
            self.assertTrue(os.WIFSIGNALED(status))
            self.assertFalse(os.WCOREDUMP(status), "a core file was written")
            for name in os.listdir(directory):
                with open(os.path.join(directory, name), "rb") as written:
                    self.assertNotIn(PASSWORD.encode(), written.read(), name)
