"""Messages beyond ASCII, their identity and their recipients, sent by the built binary to a real SMTP server
(aiosmtpd) on loopback and read back with Python's email package, as a mail reader would: subjects, display
names and texts in German, Japanese and emoji come back as the original Unicode; a 2000-character word and a
text line equal to the boundary arrive whole; every message has a Message-ID of its own; the HELO name; and
what becomes of the message when the server refuses some or all recipients."""
import os
import re
import subprocess
import unittest

from smtpserver import SmtpServer
from test_delivery import POSTRIX, RECIPIENT, SENDER, FilesTestCase

BOUNDARY = "ORVANTA_PaRt_BoUnDaRy_05151998"


class Messages(FilesTestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(POSTRIX, os.X_OK):
            raise AssertionError("postrix binary not found at %s" % POSTRIX)

    def settings(self, server, encoding="utf-8", **values):
        """A settings file in `encoding`; values given as None are left out."""
        base = {"server": "127.0.0.1", "port": str(server.port), "from": SENDER, "subject": "Report",
                "text": "Hello"}
        base.update(values)
        lines = ["[options]"] + ["%s=%s" % (key, value) for key, value in base.items() if value is not None]
        return self.write("postrix.ini", ("\n".join(lines) + "\n").encode(encoding))

    def send(self, server, options=(), recipient=RECIPIENT, encoding="utf-8", **values):
        config = self.settings(server, encoding, **values)
        return subprocess.run([POSTRIX] + list(options) + [config, recipient, "text"], capture_output=True,
                              text=True, timeout=120)

    def deliver(self, options=(), encoding="utf-8", **values):
        """Sends one message and returns it as the email package reads it."""
        with SmtpServer() as server:
            done = self.send(server, options, encoding=encoding, **values)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stdout, "Message sent.\n")
            got = server.wait_message()
        for line in got.data.split(b"\r\n"):
            self.assertLessEqual(len(line), 998, "a line longer than RFC 5322 allows")
        return got, got.message()

    @staticmethod
    def text_of(message):
        return next(p for p in message.walk() if p.get_content_type() == "text/plain").get_content()

    def test_unicode_subject_names_and_text_read_back(self):
        cases = [
            ("German", "Grüße aus Köln", "Jörg Müller", "Schöne Grüße aus Köln, die Straße ist naß."),
            ("Japanese", "日本語の件名です", "山田太郎", "こんにちは。これは日本語のテキストです。" * 4),
            ("emoji", "Build 📦 done ✅", "Bot 🤖", "All green 🟢🟢🟢 and shipped 🚀 " * 5),
            ("long ASCII subject", " ".join(["word%d" % i for i in range(30)]), "Ops Team", "plain"),
        ]
        for name, subject, display, text in cases:
            with self.subTest(name):
                got, message = self.deliver(subject=subject, text=text,
                                            **{"from": "%s <%s>" % (display, SENDER)})
                self.assertEqual(got.mail_from, SENDER)
                self.assertEqual(str(message["Subject"]), subject)
                self.assertEqual(message["From"].addresses[0].display_name, display)
                self.assertEqual(message["From"].addresses[0].addr_spec, SENDER)
                self.assertEqual(" ".join(self.text_of(message).split()), " ".join(text.split()))
                for line in got.data.split(b"\r\n\r\n")[0].split(b"\r\n"):
                    self.assertLessEqual(len(line), 78, line)
                    line.decode("ascii")  # the header is ASCII, whatever the values

    def test_ascii_message_is_unchanged_but_for_its_message_id(self):
        got, message = self.deliver(subject="Nightly report", text="Hello world")
        header = got.data.split(b"\r\n\r\n")[0].split(b"\r\n")
        self.assertEqual([line.split(b":")[0] for line in header],
                         [b"From", b"To", b"Date", b"Message-ID", b"Subject", b"X-Mailer", b"MIME-Version",
                          b"Content-Type"])
        self.assertIn(b"\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 7Bit\r\n\r\nHello world\r\n",
                      got.data)
        self.assertEqual(message["Subject"], "Nightly report")

    def test_long_word_and_a_line_equal_to_the_boundary_arrive_whole(self):
        word = "x" * 2000
        lines = ["first line", "--" + BOUNDARY, word, "--" + BOUNDARY + "--", "last line"]
        text = self.write("text.txt", ("\n".join(lines) + "\n").encode())
        got, message = self.deliver(["--text-file", text])
        parts = [p for p in message.walk() if not p.is_multipart()]
        self.assertEqual(len(parts), 1, "the text was cut into parts at its boundary-like line")
        received = self.text_of(message)
        # A --text-file text is not wrapped: every line arrives as it was, the 2000-character word too.
        self.assertEqual(received.splitlines(), lines)
        self.assertNotEqual(message.get_boundary(), BOUNDARY)

    def test_long_header_option_is_folded(self):
        value = " ".join("tag%d" % n for n in range(400))
        self.assertGreater(len(value), 2000)
        got, message = self.deliver(["-H", "X-Tags: " + value])
        header = got.data[:got.data.index(b"\r\n\r\n")].decode()
        self.assertTrue(all(len(line) <= 78 for line in header.split("\r\n")), header)
        self.assertEqual(" ".join(message["X-Tags"].split()), value)

    def test_utf8_text_attachment_names_its_charset(self):
        # As mutt and s-nail write it: a reader takes a text part without a charset as US-ASCII.
        notes = "Gr\u00fc\u00dfe aus K\u00f6ln \u2013 \u65e5\u672c\n"
        paths = [self.write("notes.txt", notes.encode()), self.write("plain.txt", b"plain\n"),
                 self.write("latin.txt", "caf\u00e9\n".encode("latin-1"))]
        _, message = self.deliver(["-a", paths[0], "-a", paths[1], "-a", paths[2]])
        parts = {part.get_filename(): part for part in message.walk() if part.get_filename()}
        self.assertEqual(parts["notes.txt"].get_content_type(), "text/plain")
        self.assertEqual(parts["notes.txt"].get_content_charset(), "utf-8")
        self.assertEqual(parts["notes.txt"].get_content(), notes)
        self.assertIsNone(parts["plain.txt"].get_param("charset"))
        self.assertIsNone(parts["latin.txt"].get_param("charset"))

    def test_attachment_replaced_during_the_session_is_not_sent(self):
        # Another file of the same size put in its place once the session has begun: by a rename over it,
        # or as a symlink. The message fails before its end of data.
        for how in ("rename", "symlink"):
            with self.subTest(how=how):
                path = self.write("report.bin", b"r" * 5000)
                other = self.write("other-" + how, b"o" * 5000)

                def swap():
                    if how == "rename":
                        os.rename(other, path)
                    else:
                        os.unlink(path)
                        os.symlink(other, path)

                with SmtpServer(on_mail=swap) as server:
                    done = self.send(server, ["-a", path])
                    self.assertEqual(done.returncode, 74, done.stderr)  # EX_IOERR
                    self.assertEqual(done.stdout, "Error reading input file.  Aborted.\n")
                    self.assertIn("cannot attach %s: it was replaced or rewritten after it was checked" % path,
                                  done.stderr)
                self.assertEqual(server.messages, [])
                os.unlink(path)

    def test_hundred_recipients_fit_the_header(self):
        # As one line the Cc list would be some 3 KB, which servers refuse ("Line too long").
        cc = ["Person %d <p%d@example.org>" % (i, i) for i in range(99)] + ["Jörg Ünlü <j@example.org>"]
        got, message = self.deliver(["--cc", ";".join(cc)])
        self.assertEqual(len(got.rcpt_tos), 101)
        addresses = message["Cc"].addresses
        self.assertEqual([a.addr_spec for a in addresses], ["p%d@example.org" % i for i in range(99)] + ["j@example.org"])
        self.assertEqual(addresses[42].display_name, "Person 42")
        self.assertEqual(addresses[-1].display_name, "Jörg Ünlü")
        for line in got.data.split(b"\r\n\r\n")[0].split(b"\r\n"):
            self.assertLessEqual(len(line), 78, line)

    def test_charset_key_names_the_encoding_of_the_settings(self):
        got, message = self.deliver(encoding="iso-8859-1", charset="iso-8859-1", subject="Café crème",
                                    text="Déjà vu à Paris")
        self.assertEqual(str(message["Subject"]), "Café crème")
        self.assertEqual(self.text_of(message), "Déjà vu à Paris")
        part = next(p for p in message.walk() if p.get_content_type() == "text/plain")
        self.assertEqual(part.get_content_charset(), "iso-8859-1")

    def test_every_message_has_an_identifier_of_its_own(self):
        ids = set()
        with SmtpServer() as server:
            for i in range(25):
                done = self.send(server)
                self.assertEqual(done.returncode, 0, done.stderr)
                message = server.wait_message(i).message()
                self.assertRegex(message["Message-ID"], r"^<[a-z2-7]{13}\.[a-z2-7]{26}@example\.com>$")
                ids.add(message["Message-ID"])
        self.assertEqual(len(ids), 25)

    def test_helo_name(self):
        for helo, expected in ((None, None), ("relay.example.net", "relay.example.net")):
            with self.subTest(helo=helo), SmtpServer() as server:
                done = self.send(server, helo=helo)
                self.assertEqual(done.returncode, 0, done.stderr)
                got = server.wait_message()
                if expected is None:
                    # A qualified name, or else the literal of our end of the connection.
                    self.assertTrue(got.helo == "[127.0.0.1]" or "." in got.helo, got.helo)
                else:
                    self.assertEqual(got.helo, expected)

    def test_recipient_refusals(self):
        cc = "carol@example.org"
        cases = [
            # (replies, status, stdout, stderr lines, recipients that get the message)
            ({"RCPT " + cc: "550 5.1.1 no such user"}, 67, "Message sent.\n",
             ['postrix: recipient <%s> was refused: "550 5.1.1 no such user"' % cc], [RECIPIENT]),
            ({"RCPT " + RECIPIENT: "450 4.2.0 greylisted"}, 67, "Message sent.\n",
             ['postrix: recipient <%s> was refused: "450 4.2.0 greylisted"' % RECIPIENT], [cc]),
            ({"RCPT " + RECIPIENT: "251 2.1.5 will forward"}, 0, "Message sent.\n", [], [RECIPIENT, cc]),
            ({"RCPT": "550 5.1.1 nobody here"}, 69, "Error sending message.\n",
             ['postrix: 550:SMTP server error: recipient <%s> was refused: "550 5.1.1 nobody here"; '
              'recipient <%s> was refused: "550 5.1.1 nobody here"' % (RECIPIENT, cc)], None),
            ({"RCPT " + RECIPIENT: "550 5.1.1 no", "RCPT " + cc: "451 4.3.0 later"}, 75, "Error sending message.\n",
             ['postrix: 550:SMTP server error: recipient <%s> was refused: "550 5.1.1 no"; '
              'recipient <%s> was refused: "451 4.3.0 later"' % (RECIPIENT, cc)], None),
        ]
        for replies, status, stdout, stderr, delivered in cases:
            with self.subTest(replies=replies), SmtpServer(replies=replies) as server:
                done = self.send(server, ["--cc", cc])
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(done.stdout, stdout)
                self.assertEqual(done.stderr.splitlines(), stderr)
                self.assertTrue(server.wait_quit())
                if delivered is None:
                    self.assertEqual(server.messages, [], "DATA without an accepted recipient")
                else:
                    self.assertEqual(server.wait_message().rcpt_tos, delivered)


if __name__ == "__main__":
    unittest.main()
