"""postrix itself, the built binary, delivering to a real SMTP server (aiosmtpd) on loopback: the envelope
and the message as the server received them, and the exit status of every kind of outcome."""
import contextlib
import json
import os
import socket
import subprocess
import sys
import tempfile
import unittest

from certificates import TestPki
from postfixserver import skip_unless_private_postfix
from smtpserver import SmtpServer, run_json

HERE = os.path.dirname(os.path.abspath(__file__))
POSTRIX = os.environ.get("POSTRIX_BIN") or os.path.join(
    os.environ.get("POSTRIX_BUILD_DIR", os.path.join(HERE, "..", "..", "build")), "postrix")
PYTHON = "/usr/bin/python3"

SENDER = "reports@example.com"
RECIPIENT = "bob@example.org"
SUBJECT = "Nightly report"
TEXT = ("Hello from postrix. The nightly job finished without errors; the full report is on the usual share, "
        "and this line is long enough to be wrapped.")


def free_port():
    """A loopback port with nothing listening on it (free a moment ago)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Settings:
    """A settings file in a temporary directory; keys given as None are left out."""

    def __init__(self, **values):
        base = {"server": "127.0.0.1", "from": SENDER, "subject": SUBJECT, "greeting": TEXT}
        base.update(values)
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "postrix.ini")
        with open(self.path, "w") as f:
            f.write("[options]\n")
            for key, value in base.items():
                if value is not None:
                    f.write("%s=%s\n" % (key, value))

    def __enter__(self):
        return self.path

    def __exit__(self, *exc):
        self.dir.cleanup()


def run_postrix(config, recipient=RECIPIENT, message_id="greeting", prefix=(), timeout=120):
    return subprocess.run(list(prefix) + [POSTRIX, config, recipient, message_id], capture_output=True,
                          text=True, timeout=timeout)


def text_of(message):
    """The plain text the user wrote: the first text/plain part (or the body), lines joined back."""
    part = next((p for p in message.walk() if p.get_content_type() == "text/plain"), message)
    return part.get_content()


def words(text):
    return " ".join(text.split())


@contextlib.contextmanager
def private_postfix_place():
    """A temporary directory for a private Postfix's queue, with a test PKI in it: (directory, pki, cert,
    key), the last two the server's good certificate and its key."""
    with tempfile.TemporaryDirectory() as directory:
        os.chmod(directory, 0o755)  # Postfix's own user walks into its queue under here
        pki = TestPki(directory)
        cert, key = pki.server("good")
        yield directory, pki, cert, key


def beside_private_postfix(directory, cert, key, command, *options):
    """Runs `command` (an argument list) beside a private Postfix (postfixserver.py with its `options`), its
    queue under `directory`, in a network namespace of its own; the postfixserver.py result as a dict."""
    runner = [PYTHON, os.path.join(HERE, "postfixserver.py"), "--dir", os.path.join(directory, "pf"),
              "--cert", cert, "--key", key] + list(options) + ["--"] + list(command)
    done = subprocess.run(["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$@"', "sh"] + runner,
                          capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise AssertionError(done.stderr)
    return json.loads(done.stdout)


class PostfixTestCase(unittest.TestCase):
    """A test of the program against the private Postfix (postfixserver.py), skipped where none can run."""

    @classmethod
    def setUpClass(cls):
        if not os.access(POSTRIX, os.X_OK):
            raise AssertionError("postrix binary not found at %s" % POSTRIX)
        skip_unless_private_postfix()


class FilesTestCase(unittest.TestCase):
    """A test with a temporary directory of its own, removed after it, for the files it hands to postrix."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def write(self, name, data):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path


class Delivery(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(POSTRIX, os.X_OK):
            raise AssertionError("postrix binary not found at %s" % POSTRIX)

    def deliver(self, server, **settings):
        with Settings(port=server.port, **settings) as config:
            return run_postrix(config)

    def test_message_arrives_as_sent(self):
        with SmtpServer() as server:
            done = self.deliver(server)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stdout, "Message sent.\n")
            self.assertEqual(done.stderr, "")
            got = server.wait_message()
            self.assertTrue(server.wait_quit(), "no QUIT after the message")
        self.assertEqual(got.mail_from, SENDER)
        self.assertEqual(got.rcpt_tos, [RECIPIENT])
        self.assertTrue(got.helo, "HELO carried no name")
        self.assertTrue(got.data.endswith(b"\r\n"))
        self.assertNotIn(b"\n", got.data.replace(b"\r\n", b""), "a bare line break reached the server")
        message = got.message()
        self.assertEqual(message["Subject"], SUBJECT)
        self.assertIn(SENDER, message["From"])
        self.assertIn(RECIPIENT, message["To"])
        self.assertIsNotNone(message["Date"])
        self.assertEqual(words(text_of(message)), words(TEXT))

    def test_lines_starting_with_a_dot_arrive_intact(self):
        # The server strips one leading dot from every line; the client must have added it.
        for text in (".", ".hidden text", "..two dots"):
            with self.subTest(text=text), SmtpServer() as server:
                done = self.deliver(server, greeting='"%s"' % text)
                self.assertEqual(done.returncode, 0, done.stderr)
                got = server.wait_message()
                self.assertIn(text, [line.strip() for line in text_of(got.message()).splitlines()])

    def test_exit_status_follows_the_server_reply(self):
        cases = [
            ("DATA", "554 5.7.1 message refused", 69),
            ("MAIL", "550 5.1.0 sender refused", 69),
            ("RCPT", "550 5.1.1 no such user", 69),
            ("HELO", "554 5.7.1 go away", 69),
            ("DATA", "451 4.3.0 try again later", 75),
            ("HELO", "421 4.3.2 closing down", 75),
        ]
        for stage, reply, status in cases:
            with self.subTest(stage=stage, reply=reply), SmtpServer(replies={stage: reply}) as server:
                done = self.deliver(server)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(done.stdout, "Error sending message.\n")
                self.assertTrue(done.stderr.startswith("postrix: "), done.stderr)
                if stage != "HELO":
                    self.assertTrue(server.wait_quit(), "the session was not ended with QUIT")

    def test_recipient_replies(self):
        # 251 and 252 accept like 250; a refused only recipient ends the message before DATA, with the
        # status of its own reply and the refusal on standard error.
        cases = [
            ("251 2.1.5 user not local; will forward", 0, "Message sent.\n", ""),
            ("252 2.1.5 cannot verify, will try", 0, "Message sent.\n", ""),
            ("550 5.1.1 no such user", 69, "Error sending message.\n",
             'postrix: 550:SMTP server error: recipient <%s> was refused: "550 5.1.1 no such user"\n' % RECIPIENT),
            ("450 4.2.0 greylisted", 75, "Error sending message.\n",
             'postrix: 450:SMTP server error: recipient <%s> was refused: "450 4.2.0 greylisted"\n' % RECIPIENT),
        ]
        for reply, status, stdout, stderr in cases:
            with self.subTest(reply=reply), SmtpServer(replies={"RCPT": reply}) as server:
                done = self.deliver(server)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(done.stdout, stdout)
                self.assertEqual(done.stderr, stderr)
                self.assertTrue(server.wait_quit(), "the session was not ended with QUIT")
                if status == 0:
                    self.assertEqual(server.wait_message().rcpt_tos, [RECIPIENT])
                else:
                    self.assertEqual(server.messages, [], "DATA was sent without an accepted recipient")

    def test_recipient_address_forms_of_rfc_5321(self):
        # A quoted local part with blanks, and one longer than 64 octets (SRS), go as they are; a refusal
        # names the part that is wrong.
        for recipient in ('"bob smith"@example.org', "SRS0=HHH=TT=example.com=" + "u" * 60 + "@example.org"):
            with self.subTest(recipient=recipient), SmtpServer() as server, Settings(port=server.port) as config:
                done = run_postrix(config, recipient)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(server.wait_message().rcpt_tos, [recipient])
                self.assertIn(recipient, server.wait_message().message()["To"])
        for recipient, words in (("a..b@example.org", "local part"), ("bob@exa_mple.org", "domain"),
                                 ("a" * 243 + "@example.org", "longer than 254")):
            with self.subTest(recipient=recipient), Settings(port=free_port()) as config:
                done = run_postrix(config, recipient)
                self.assertEqual(done.returncode, 65, done.stderr)
                self.assertIn(words, done.stderr)

    def test_refused_connection_is_a_temporary_failure(self):
        with Settings(port=free_port()) as config:
            done = run_postrix(config)
        self.assertEqual(done.returncode, 75, done.stderr)
        self.assertEqual(done.stdout, "Error sending message.\n")
        self.assertIn("Connection refused", done.stderr)

    def test_silent_server_gives_up_after_the_timeout(self):
        # A listener that never accepts: the handshake completes, the greeting never comes.
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            with Settings(port=listener.getsockname()[1], timeout=1) as config:
                done = run_postrix(config, timeout=60)
        self.assertEqual(done.returncode, 75, done.stderr)
        self.assertEqual(done.stdout, "Error sending message.\n")


def namespace_prefix():
    """A command prefix that runs a command in a private network namespace with only loopback up, or None
    where this system allows no such namespace."""
    for unshare in (["unshare", "-rn"], ["unshare", "-n"]):
        prefix = unshare + ["sh", "-c", 'ip link set lo up && exec "$@"', "sh"]
        try:
            probe = subprocess.run(prefix + ["true"], capture_output=True, timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            continue
        if probe.returncode == 0:
            return prefix
    return None


class InPrivateNetwork(unittest.TestCase):
    """What needs the real port 25 or a resolver that finds nothing, where no traffic can leave the machine."""

    @classmethod
    def setUpClass(cls):
        if not os.access(POSTRIX, os.X_OK):
            raise AssertionError("postrix binary not found at %s" % POSTRIX)
        cls.prefix = namespace_prefix()
        if cls.prefix is None:
            raise unittest.SkipTest("this system allows no private network namespace (unshare -n failed)")

    def test_default_port_is_25(self):
        with Settings(port=None) as config:
            done = subprocess.run(self.prefix + [PYTHON, os.path.join(HERE, "smtpserver.py"), "--port", "25", "--",
                                                 POSTRIX, config, RECIPIENT, "greeting"],
                                  capture_output=True, text=True, timeout=180)
        self.assertEqual(done.returncode, 0, done.stderr)
        result, messages = run_json(done.stdout)
        self.assertEqual(result["port"], 25)
        self.assertEqual(result["returncode"], 0, result["stderr"])
        self.assertEqual(result["stdout"], "Message sent.\n")
        self.assertEqual(len(messages), 1)
        self.assertEqual(messages[0].mail_from, SENDER)
        self.assertEqual(messages[0].rcpt_tos, [RECIPIENT])
        self.assertEqual(result["quits"], 1)

    def test_unanswered_name_lookup_is_temporary(self):
        # No name server can be reached from here: the name may well resolve later, so it is not "no host".
        with Settings(server="nonexistent.invalid", port=None) as config:
            done = run_postrix(config, prefix=self.prefix)
        self.assertEqual(done.returncode, 75, done.stderr)
        self.assertEqual(done.stdout, "Error sending message.\n")
        self.assertIn("nonexistent.invalid", done.stderr)


if __name__ == "__main__":
    unittest.main()
