"""Messages exactly as written, through the program itself: hostile attachment names and display names from
the settings file and the options, delivered to aiosmtpd and read back by Python's email package (modern
policy: no defects, the same names) and reformime, and through a private Postfix that refuses 8-bit headers;
names and texts the message cannot carry refused with status 65 before any connection; texts from standard
input and files arriving as given, unwrapped unless asked; and a message of the program's first form, whose
bytes are those it always had but for the empty Cc line and the end-of-data line."""
import email
import email.policy
import os
import re
import shutil
import socket
import subprocess
import unittest

from postfixserver import skip_unless_private_postfix
from smtpserver import SmtpServer
from test_delivery import POSTRIX, FilesTestCase, beside_private_postfix, private_postfix_place
from test_names import NAMES, SUBJECT, all_defects, reformime_sections, unquote_pairs

HERE = os.path.dirname(os.path.abspath(__file__))
SENDER = "john@example.com"
RECIPIENT = "carol@example.org"
# Display names that are one mailbox only when quoted. "a;b" cannot stand in a ";"-separated Cc list, so
# each name is the sender's once, and the others are the Cc recipients of that run.
DISPLAY_NAMES = ["Doe, John", "O'Brien (ops)", "a;b", "Ops@Site"]
CC_NAMES = [("doe@example.org", "Doe, John"), ("ob@example.org", "O'Brien (ops)"), ("ops@example.org", "Ops@Site")]
DF_TABLE = "\n".join([
    "Filesystem                                 1K-blocks      Used Available Use% Mounted on",
    "/dev/mapper/vg0-root                       102687672  61234500  36194396  63% /",
    "/dev/mapper/vg0-var--lib--containers--storage  515928320 402334120  87363324  83% "
    "/var/lib/containers/storage/overlay-images",
    "tmpfs                                        8123456         0   8123456   0% /dev/shm"]) + "\n"


def settings_text(values):
    return ("[options]\n" + "".join("%s=%s\n" % item for item in values.items())).encode("utf-8")


def refused_nowhere(test, command, **kwargs):
    """Runs `command` with the settings' server a listener that must see no connection; the finished run."""
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        done = command(listener.getsockname()[1], **kwargs)
        listener.setblocking(False)
        with test.assertRaises(BlockingIOError, msg="a connection was made"):
            listener.accept()
    return done


class Program(FilesTestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(POSTRIX, os.X_OK):
            raise AssertionError("postrix binary not found at %s" % POSTRIX)
        if not shutil.which("reformime"):
            raise AssertionError("reformime not installed (Debian's maildrop; scripts/install-deps.sh)")

    def config(self, port, **values):
        base = {"server": "127.0.0.1", "port": str(port), "from": SENDER, "subject": "Report", "text": "Hello"}
        base.update(values)
        return self.write("postrix.ini", settings_text(base))

    def run_postrix(self, options, config, stdin=None):
        return subprocess.run([POSTRIX] + list(options) + [config, RECIPIENT, "text"], input=stdin,
                              capture_output=True, timeout=120)


class Names(Program):
    def test_hostile_names_reach_both_readers_exactly(self):
        files = [(name, self.write(name, ("contents of %s\n" % name).encode() * 3)) for name in NAMES]
        # Some from the key "attach" (whose list is ";"-separated), the others from the options: the key's come
        # first, and both ways give the same names.
        from_key = [f for f in files if ";" not in f[0]][:3]
        from_options = [f for f in files if f not in from_key]
        files = from_key + from_options
        with SmtpServer() as server:
            for sender_name in DISPLAY_NAMES:
                config = self.config(server.port, subject=SUBJECT, **{
                    "from": "%s <%s>" % (sender_name, SENDER),
                    "cc": "; ".join("%s <%s>" % (name, address) for address, name in CC_NAMES),
                    "attach": ";".join(path for _, path in from_key)})
                options = ["--attach=" + path for _, path in from_options]
                done = self.run_postrix(options, config)
                self.assertEqual((done.returncode, done.stdout), (0, b"Message sent.\n"), done.stderr)
            received = [server.wait_message(i) for i in range(len(DISPLAY_NAMES))]

        for sender_name, got in zip(DISPLAY_NAMES, received):
            with self.subTest(sender_name):
                self.assertEqual(got.mail_from, SENDER)
                for line in got.data.split(b"\r\n\r\n")[0].split(b"\r\n"):
                    line.decode("ascii")  # no raw 8-bit byte in the header
                    self.assertLessEqual(len(line), 78, line)
                message = got.message()
                self.assertEqual(all_defects(message), [])
                self.assertEqual(str(message["Subject"]), SUBJECT)
                self.assertEqual([(a.display_name, a.addr_spec) for a in message["From"].addresses],
                                 [(sender_name, SENDER)])
                self.assertEqual([(a.addr_spec, a.display_name) for a in message["Cc"].addresses], CC_NAMES)
                attachments = list(message.iter_attachments())
                self.assertEqual([p.get_filename() for p in attachments], [name for name, _ in files])
                for part, (name, path) in zip(attachments, files):
                    with open(path, "rb") as f:
                        self.assertEqual(part.get_payload(decode=True), f.read(), name)

                sections = reformime_sections(got.data)
                self.assertEqual([unquote_pairs(s.get("content-disposition-filename", "")) for s in sections[2:]],
                                 [name for name, _ in files])
                # reformime -H shows an address list a mailbox a line: each stays whole, its name with it.
                fields = email.message_from_bytes(got.data, policy=email.policy.compat32)
                for field, expected in (("From", [(SENDER, sender_name)]), ("Cc", CC_NAMES)):
                    unfolded = re.sub(r"\r?\n", "", fields[field])
                    shown = subprocess.run(["reformime", "-H", unfolded], capture_output=True,
                                           timeout=60).stdout.decode()
                    mailboxes = [line.strip().rstrip(",") for line in shown.splitlines() if line.strip()]
                    self.assertEqual(len(mailboxes), len(expected), shown)
                    for mailbox, (address, name) in zip(mailboxes, expected):
                        self.assertTrue(mailbox.endswith("<%s>" % address), mailbox)
                        self.assertIn(name, mailbox.replace('"', "").replace("\\", ""))

    def test_names_the_message_cannot_carry_stop_the_run_before_it_connects(self):
        cases = [
            ("CR LF forging a header", "evil\r\nContent-Type: text-html.txt", "evil??Content-Type: text-html.txt",
             "holds a control character (0x0D)"),
            ("a tab", "tab\there.txt", "tab?here.txt", "holds a control character (0x09)"),
            ("an escape sequence", "\x1b[2Jclear.txt", "?[2Jclear.txt", "holds a control character (0x1B)"),
            ("Latin-1, not UTF-8", b"\xdcbersicht.txt", "?bersicht.txt", "is not valid UTF-8"),
        ]
        for name, file_name, shown, why in cases:
            directory = os.fsencode(self.dir.name)
            path = os.path.join(directory, os.fsencode(file_name))
            with open(path, "wb") as f:
                f.write(b"x")
            for options in ([os.fsencode("--attach=") + path], ["--dry-run", "-a", path]):
                with self.subTest(name, dry_run="--dry-run" in options):
                    done = refused_nowhere(self, lambda port: self.run_postrix(options, self.config(port)))
                    self.assertEqual(done.returncode, 65, done.stderr)
                    self.assertEqual(done.stdout, b"Invalid message.  Aborted.\n")
                    # One line, the path made safe for the terminal (a line break shows as " / ").
                    diagnostic = done.stderr.decode("ascii")
                    self.assertTrue(diagnostic.startswith("postrix: cannot attach %s/" % self.dir.name), diagnostic)
                    self.assertTrue(diagnostic.endswith(': the attachment name "%s" %s\n' % (shown, why)), diagnostic)
                    self.assertEqual(diagnostic.count("\n"), 1, diagnostic)

    def test_a_name_from_the_key_is_refused_too(self):
        path = self.write("a\x07bell.txt", b"x")
        done = refused_nowhere(self, lambda port: self.run_postrix([], self.config(port, attach=path)))
        self.assertEqual(done.returncode, 65, done.stderr)
        self.assertIn(b"holds a control character (0x07)", done.stderr)


class Charset(Program):
    """A text declared UTF-8 (the default charset) that is not is refused, naming the key "charset"."""

    def test_texts_that_are_not_utf8_are_refused(self):
        latin1 = "Grüße aus Köln\n".encode("latin-1")
        advice = ', but "charset" is utf-8 (the default); set "charset" in %s to the charset it is written in, ' \
                 'such as iso-8859-1\n'

        def settings_latin1(port, **values):
            base = {"server": "127.0.0.1", "port": str(port), "from": SENDER, "subject": "Report",
                    "text": "Hello"}
            base.update(values)
            return self.write("postrix.ini", b"[options]\n" + b"".join(
                b"%s=%s\n" % (k.encode(), v if isinstance(v, bytes) else v.encode()) for k, v in base.items()))

        text_file = self.write("latin1.txt", b"first line\n" + latin1)
        cases = [
            ("settings text", [], None, {"text": latin1.rstrip(b"\n")}, "the message text in %s", 1),
            ("text file", ["--text-file", text_file], None, {}, "the message text from " + text_file, 2),
            ("standard input, dry run", ["--dry-run", "--text-file=-"], latin1, {},
             "the message text from standard input", 1),
            ("subject", [], None, {"subject": b"Stra\xdfe"}, '"subject" in %s', 1),
        ]
        for name, options, stdin, values, what, line in cases:
            with self.subTest(name):
                def run(port):
                    config = settings_latin1(port, **values)
                    run.config = config
                    return self.run_postrix(options, config, stdin)
                done = refused_nowhere(self, run)
                self.assertEqual(done.returncode, 65, done.stderr)
                self.assertEqual(done.stdout, b"Invalid message.  Aborted.\n")
                expected = "postrix: %s is not valid UTF-8 (line %d)" % (
                    what % run.config if "%s" in what else what, line) + advice % run.config
                self.assertEqual(done.stderr.decode(), expected)

    def test_the_charset_key_lets_the_same_text_through(self):
        text_file = self.write("latin1.txt", "Grüße aus Köln\n".encode("latin-1"))
        with SmtpServer() as server:
            done = self.run_postrix(["--text-file", text_file], self.config(server.port, charset="iso-8859-1"))
            self.assertEqual(done.returncode, 0, done.stderr)
            message = server.wait_message().message()
        part = next(p for p in message.walk() if p.get_content_type() == "text/plain")
        self.assertEqual(part.get_content_charset(), "iso-8859-1")
        self.assertEqual(part.get_payload(decode=True), "Grüße aus Köln\r\n".encode("latin-1"))


class Texts(Program):
    """The text part, decoded, is the text as given with CR LF line ends, its last line break included."""

    def deliver(self, options, stdin=None, **values):
        with SmtpServer() as server:
            done = self.run_postrix(options, self.config(server.port, **values), stdin)
            self.assertEqual((done.returncode, done.stdout), (0, b"Message sent.\n"), done.stderr)
            got = server.wait_message()
        message = got.message()
        self.assertEqual(all_defects(message), [])
        parts = [p for p in message.walk() if not p.is_multipart()]
        self.assertEqual([p.get_content_type() for p in parts], ["text/plain"])
        extracted = subprocess.run(["reformime", "-s", "1.1", "-e"], input=got.data, capture_output=True,
                                   timeout=60).stdout
        return parts[0].get_payload(decode=True), extracted

    def test_standard_input_and_files_arrive_as_given(self):
        cases = [
            ("empty standard input", ""),
            ("a df table, its lines longer than 80", DF_TABLE),
            ("without a last line break", "first\nsecond"),
            ("with a last line break", "first\nsecond\n"),
            ("with an empty last line", "first\n\n"),
            ("CR LF line ends", "first\r\nsecond\r\n"),
            ("German", "Grüße aus Köln\nZweite Zeile\n"),
        ]
        for name, text in cases:
            expected = text.replace("\r\n", "\n").replace("\n", "\r\n").encode()
            for how in ("stdin", "file"):
                with self.subTest(name, how=how):
                    if how == "stdin":
                        python, reformime = self.deliver(["--text-file=-"], stdin=text.encode())
                    else:
                        python, reformime = self.deliver(["--text-file", self.write("t.txt", text.encode())])
                    self.assertEqual(python, expected)
                    self.assertEqual(reformime.replace(b"\r\n", b"\n"), expected.replace(b"\r\n", b"\n"))

    def test_wrapping_follows_the_key_and_the_option(self):
        words = " ".join("word%02d" % i for i in range(30))  # 209 characters
        url = "https://reports.example.com/nightly/2026-12-16/summary?host=backup-01&format=html#top"
        wrapped_80 = ["word00 word01 word02 word03 word04 word05 word06 word07 word08 word09 word10",
                      "word11 word12 word13 word14 word15 word16 word17 word18 word19 word20 word21",
                      "word22 word23 word24 word25 word26 word27 word28 word29"]
        cases = [
            ("a settings text at 80", [], {"text": words}, wrapped_80),
            ("a long word on a line of its own", [], {"text": "Full report at " + url + " today"},
             ["Full report at", url, "today"]),
            ("wrap=0 leaves it", [], {"text": words, "wrap": "0"}, [words]),
            ("--wrap beats the key", ["--wrap=40"], {"text": words, "wrap": "0"},
             [" ".join("word%02d" % i for i in range(k, min(k + 5, 30))) for k in range(0, 30, 5)]),
            ("a file is not wrapped", ["--text-file", self.write("w.txt", words.encode())], {}, [words]),
            ("a file is wrapped when the key asks", ["--text-file", self.write("k.txt", words.encode())],
             {"wrap": "80"}, wrapped_80),
        ]
        for name, options, values, lines in cases:
            with self.subTest(name):
                python, _ = self.deliver(options, **values)
                self.assertEqual(python.decode().split("\r\n"), lines)


class FirstForm(Program):
    """The program's first form: a plain sender and subject, an ASCII text that fits."""

    EXPECTED = (b"From: reports@example.com\r\n"
                b"To: <carol@example.org>\r\n"
                b"Date: *\r\n"
                b"Message-ID: *\r\n"
                b"Subject: Nightly report\r\n"
                b"X-Mailer: Orvanta\r\n"
                b"MIME-Version: 1.0\r\n"
                b"Content-Type: multipart/mixed; boundary=ORVANTA_PaRt_BoUnDaRy_05151998\r\n"
                b"\r\n"
                b"This is a multi-part message in MIME format.\r\n"
                b"\r\n"
                b"--ORVANTA_PaRt_BoUnDaRy_05151998\r\n"
                b"Content-Type: text/plain\r\n"
                b"Content-Transfer-Encoding: 7Bit\r\n"
                b"\r\n"
                b"The nightly backup finished at 02:14 and copied 1,204 files (3.2 GB) to the NAS.\r\n"
                b"--ORVANTA_PaRt_BoUnDaRy_05151998--\r\n")

    @staticmethod
    def masked(data):
        data = re.sub(rb"(?m)^Date: [^\r\n]+", b"Date: *", data)
        return re.sub(rb"(?m)^Message-ID: [^\r\n]+", b"Message-ID: *", data)

    def test_bytes_are_those_of_the_first_form(self):
        values = {"from": "reports@example.com", "subject": "Nightly report",
                  "text": "The nightly backup finished at 02:14 and copied 1,204 files (3.2 GB) to the NAS."}
        with SmtpServer() as server:
            config = self.config(server.port, **values)
            shown = self.run_postrix(["--dry-run"], config)
            sent = self.run_postrix([], config)
            self.assertEqual(sent.returncode, 0, sent.stderr)
            received = server.wait_message().data
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertEqual(self.masked(shown.stdout), self.EXPECTED)
        # What the server keeps is the same: the end of data adds no empty line.
        self.assertEqual(self.masked(received), self.EXPECTED)
        self.assertRegex(shown.stdout, rb"\r\nDate: [A-Z][a-z]{2}, \d{1,2} [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d "
                                       rb"[+-]\d{4}\r\nMessage-ID: <[a-z2-7.]+@example\.com>\r\n")


class StrictPostfix(Program):
    """Postfix with strict_8bitmime refuses a header with an 8-bit byte; the program's messages get in whole."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        skip_unless_private_postfix()

    def test_strict_8bitmime_accepts_the_message(self):
        from certificates import TestPki
        files = [self.write(name, b"data") for name in NAMES]
        with private_postfix_place() as (directory, pki, cert, key):
            config = self.write("postfix.ini", settings_text({
                "server": "localhost", "port": "587", "tls_ca_file": pki.ca_file, "subject": SUBJECT,
                "from": "Doe, John <%s>" % SENDER, "text": "Grüße aus Köln",
                "cc": "; ".join("%s <%s>" % (name, address) for address, name in CC_NAMES)}))
            command = [POSTRIX] + ["--attach=" + path for path in files] + [config, RECIPIENT, "text"]
            script = " ".join("'%s'" % arg.replace("'", "'\\''") for arg in command)
            result = beside_private_postfix(directory, cert, key, ["sh", "-c", script], "--strict-8bitmime")
        self.assertEqual(result["returncode"], 0, result["stderr"])
        self.assertEqual(result["stdout"], "Message sent.\n", result["stderr"])
        self.assertEqual(len(result["messages"]), 1, result["log"])
        held = result["messages"][0]
        self.assertIn('From: "Doe, John" <john@example.com>', held)
        self.assertIn('"O\'Brien (ops)" <ob@example.org>', held)
        self.assertIn('"Ops@Site" <ops@example.org>', held)
        self.assertIn('filename="a\\"b;c=d.txt"', held)
        self.assertIn("filename*=utf-8''%C3%9Cbersicht%20%C3%A4%C3%B6%C3%BC.txt", held)


if __name__ == "__main__":
    unittest.main()
