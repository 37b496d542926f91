"""postrix's options, each run by the built binary against a real SMTP server (aiosmtpd) on loopback: the
text from a file and from standard input, attachments, Cc and Bcc from options and keys, --dry-run and
--verbose, checked on what the server received (taken apart by Python's email package)."""
import os
import random
import socket
import subprocess
import unittest

from smtpserver import SmtpServer
from test_delivery import POSTRIX, RECIPIENT, SENDER, SUBJECT, TEXT, FilesTestCase, Settings, text_of
from test_tls import TlsTestCase


def run(options, config, recipient=RECIPIENT, message_id="greeting", **kwargs):
    return subprocess.run([POSTRIX] + list(options) + [config, recipient, message_id], capture_output=True,
                          timeout=120, **kwargs)


def report_lines(count):
    """Lines as a cron job's report has them: short and long, blank, lone dots, a dot at the start, and
    every line shorter than the 80-character wrap, so each must arrive as it was. The first line is not
    blank: the message keeps its text part without white space at either end."""
    generator = random.Random(count)
    lines = []
    for i in range(1, count + 1):
        kind = i % 9
        if kind == 0:
            lines.append("")
        elif kind == 1:
            lines.append(".")
        elif kind == 2:
            lines.append(".starts with a dot %d" % i)
        else:
            lines.append("line %d: %s" % (i, "x" * generator.randrange(0, 60)))
    return lines


class Options(FilesTestCase):
    def assert_ok(self, done):
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, b"Message sent.\n")

    def test_text_from_a_file_or_standard_input_keeps_its_lines(self):
        # Many lines (about 1.3 MB in all) with LF ends; the key named by the message id is not there.
        lines = report_lines(30000)
        text = "\n".join(lines) + "\n"
        for name, options, stdin in (("file", ["--text-file", self.write("report.txt", text.encode())], None),
                                     ("stdin", ["--text-file=-"], text.encode())):
            with self.subTest(name), SmtpServer() as server, Settings(port=server.port, greeting=None) as config:
                done = run(options, config, message_id="no-such-key", input=stdin)
                self.assert_ok(done)
                got = server.wait_message().message()
                self.assertEqual(text_of(got).splitlines(), lines)
                self.assertEqual(got["Subject"], SUBJECT)

    def test_text_file_that_is_empty_sends_an_empty_text(self):
        with SmtpServer() as server, Settings(port=server.port) as config:
            self.assert_ok(run(["--text-file", self.write("empty.txt", b"")], config))
            got = server.wait_message().message()
            # A multipart body holds at least one part (RFC 2046 section 5.1.1).
            self.assertEqual([p.get_content_type() for p in got.walk()], ["multipart/mixed", "text/plain"])
            self.assertEqual(text_of(got), "")

    def test_attachments_from_options_and_key_arrive_byte_for_byte(self):
        generator = random.Random(7)
        files = {
            "key.bin": bytes(generator.randrange(256) for _ in range(1000)),
            "short.bin": b"",
            "long.dat": bytes(generator.randrange(256) for _ in range(300 * 1024)),
            "dots.txt": b".\r\n.\r\n..\n.",
        }
        paths = {name: self.write(name, data) for name, data in files.items()}
        with SmtpServer() as server, Settings(port=server.port, attach=paths["key.bin"] + " ;") as config:
            done = run(["-a", paths["short.bin"], "--attach=" + paths["long.dat"], "-a" + paths["dots.txt"]], config)
            self.assert_ok(done)
            got = server.wait_message().message()
            attachments = [(p.get_filename(), p.get_payload(decode=True)) for p in got.iter_attachments()]
            # The key's file first, then the options' in their order.
            self.assertEqual(attachments, [(name, files[name]) for name in ("key.bin", "short.bin", "long.dat",
                                                                             "dots.txt")])
            self.assertEqual(" ".join(text_of(got).split()), " ".join(TEXT.split()))

    def test_cc_in_header_and_envelope_bcc_in_envelope_only(self):
        with SmtpServer() as server, Settings(port=server.port, cc="Ops <ops@example.net>",
                                              bcc="audit@example.net") as config:
            done = run(["--cc", "carol@example.org; Dave <dave@example.org>", "--cc=erin@example.org",
                        "--bcc=frank@example.org"], config)
            self.assert_ok(done)
            received = server.wait_message()
            self.assertEqual(received.mail_from, SENDER)
            self.assertEqual(received.rcpt_tos, [RECIPIENT, "ops@example.net", "carol@example.org",
                                                 "dave@example.org", "erin@example.org", "audit@example.net",
                                                 "frank@example.org"])
            got = received.message()
            self.assertEqual([a.addr_spec for a in got["Cc"].addresses],
                             ["ops@example.net", "carol@example.org", "dave@example.org", "erin@example.org"])
            self.assertNotIn(b"audit@example.net", received.data)
            self.assertNotIn(b"frank@example.org", received.data)
            self.assertIsNone(got["Bcc"])

    def test_dry_run_shows_the_message_and_connects_nowhere(self):
        attachment = self.write("log.bin", bytes(range(256)) * 4)
        # A listener that would see any connection; the settings point at it.
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(8)
            port = listener.getsockname()[1]
            with Settings(port=port) as config:
                done = run(["--dry-run", "--cc=carol@example.org", "--bcc=audit@example.net", "-a", attachment],
                           config)
            listener.setblocking(False)
            with self.assertRaises(BlockingIOError):
                listener.accept()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr.decode().splitlines(), [
            "MAIL From: <%s>" % SENDER, "RCPT TO: <%s>" % RECIPIENT, "RCPT TO: <carol@example.org>",
            "RCPT TO: <audit@example.net>"])
        import email
        import email.policy
        got = email.message_from_bytes(done.stdout, policy=email.policy.default)
        self.assertEqual(got["From"], SENDER)
        self.assertEqual(got["Subject"], SUBJECT)
        self.assertEqual([a.addr_spec for a in got["Cc"].addresses], ["carol@example.org"])
        self.assertIsNone(got["Bcc"])
        self.assertEqual(" ".join(text_of(got).split()), " ".join(TEXT.split()))
        self.assertEqual([(p.get_filename(), p.get_content()) for p in got.iter_attachments()],
                         [("log.bin", bytes(range(256)) * 4)])
        self.assertTrue(done.stdout.endswith(b"--\r\n"), done.stdout[-60:])

    def test_dry_run_that_cannot_write_says_so(self):
        with Settings(port=1) as config, open("/dev/full", "wb") as full:
            done = subprocess.run([POSTRIX, "--dry-run", config, RECIPIENT, "greeting"], stdout=full,
                                  stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(done.returncode, 74, done.stderr)
        self.assertTrue(done.stderr.decode().endswith(
            "postrix: cannot write the message to standard output: No space left on device\n"), done.stderr)

    def test_dry_run_output_is_what_the_server_gets(self):
        # The same text with lone dots: after DATA the server undoes the dot handling, so the bytes it keeps
        # are those --dry-run shows, apart from the Date and Message-ID lines: the end of data adds no line.
        text = self.write("dots.txt", b"first\r\n.\r\n..two dots\r\nlast\r\n")
        with SmtpServer() as server, Settings(port=server.port) as config:
            shown = run(["--dry-run", "--text-file", text], config)
            self.assert_ok(run(["--text-file", text], config))
            received = server.wait_message().data

        def without_date(data):
            # Each composition is a message of its own, with its own Message-ID.
            return b"".join(line for line in data.splitlines(True)
                            if not line.startswith(b"Date: ") and not line.startswith(b"Message-ID: "))
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertEqual(without_date(shown.stdout), without_date(received))

    def test_verbose_shows_the_dialogue_but_not_the_data(self):
        text = self.write("secret.txt", b"the private words\n")
        with SmtpServer() as server, Settings(port=server.port) as config:
            done = run(["-v", "--text-file", text], config)
            self.assert_ok(done)
            # The count is of what preceded the end-of-data line ".\r\n": all that the server keeps.
            data_size = len(server.wait_message().data)
        lines = done.stderr.decode().splitlines()
        self.assertEqual(lines[0], "* connecting to 127.0.0.1 port %d" % server.port)
        self.assertTrue(lines[1].startswith("< 220 "), lines)
        sent = [line[2:] for line in lines if line.startswith("> ")]
        self.assertEqual(sent[1:], ["MAIL From: <%s>" % SENDER, "RCPT TO: <%s>" % RECIPIENT, "DATA",
                                    "<message data: %d bytes>" % data_size, ".", "QUIT"])
        self.assertTrue(sent[0].startswith("HELO "), sent)
        self.assertIn("< 354 End data with <CR><LF>.<CR><LF>", lines)
        self.assertEqual(lines[-1], "< 221 Bye")
        self.assertNotIn(b"private", done.stderr)
        for line in lines:
            self.assertTrue(line[:2] in ("> ", "< ", "* "), line)

    def test_verbose_shows_why_a_server_refused_in_terminal_safe_text(self):
        # A server's control characters (an escape sequence, a bell) must not reach the user's terminal.
        with SmtpServer(replies={"MAIL": "550 5.7.1 sender \x1b[2J not \x07allowed"}) as server, \
                Settings(port=server.port) as config:
            done = run(["--verbose"], config)
        self.assertEqual(done.returncode, 69, done.stderr)
        self.assertNotIn(b"\x1b", done.stderr)
        lines = done.stderr.decode("ascii").splitlines()
        self.assertIn("> MAIL From: <%s>" % SENDER, lines)
        self.assertIn("< 550 5.7.1 sender ?[2J not ?allowed", lines)
        self.assertTrue(lines[-1].startswith("postrix: "), lines)


class VerboseTls(TlsTestCase):
    def test_verbose_shows_the_secure_session(self):
        with SmtpServer(starttls=self.context()) as server, \
                Settings(port=server.port, server="localhost", tls="starttls", tls_ca_file=self.pki.ca_file) as config:
            done = run(["--verbose"], config, RECIPIENT)
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stderr.decode().splitlines()
        sent = [line[2:].split(" ")[0] for line in lines if line.startswith("> ")]
        self.assertEqual(sent, ["EHLO", "STARTTLS", "EHLO", "MAIL", "RCPT", "DATA", "<message", ".", "QUIT"])
        notes = [line for line in lines if line.startswith("* ")]
        self.assertEqual(len(notes), 3, lines)
        self.assertRegex(notes[1], r"^\* TLS TLSv1\.[23], cipher \S+")
        self.assertTrue(notes[2].startswith("* server certificate "), notes)
        # The notes come right after the server agreed to start TLS, before the second EHLO.
        self.assertEqual(lines.index(notes[1]), lines.index("> STARTTLS") + 2, lines)


if __name__ == "__main__":
    unittest.main()
