"""Messages composed by the library (through the test tool sendmessage, as any program would compose them)
with hostile attachment names and display names, and with texts that end or do not end in a line break,
delivered to a real SMTP server (aiosmtpd) and read back by two MIME readers: Python's email package with
its modern policy (no defect anywhere, the same names) and reformime (Debian's maildrop). Then through a
private Postfix that refuses 8-bit headers (strict_8bitmime), which accepts them."""
import email
import email.policy
import os
import re
import shutil
import subprocess
import unittest

from postfixserver import skip_unless_private_postfix
from smtpserver import SmtpServer
from test_delivery import FilesTestCase, beside_private_postfix, private_postfix_place

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.environ.get("POSTRIX_BUILD_DIR", os.path.join(HERE, "..", "..", "build"))
TOOL = os.path.join(BUILD, "tests", "sendmessage")
PYTHON = "/usr/bin/python3"

SENDER = "john@example.com"
# Blanks, quotes, semicolons, German and Japanese text, 200 characters. (A backslash would end the path:
# the name is what follows the last "/" or backslash.)
NAMES = [
    "report.pdf",
    "my report 2026.txt",
    'a"b;c=d.txt',
    "semi;colon; x=1.pdf",
    "Übersicht äöü.txt",
    "日本語の報告書.pdf",
    "Quarterly report " + "x" * 170 + " final 2026.txt",
]
assert len(NAMES[-1]) == 202
# (address, display name) in To and Cc: names that are one mailbox only when quoted, and one encoded.
TO = [("carol@example.org", "O'Brien (ops)")]
CC = [("ab@example.org", "a;b"), ("ops@example.org", "Ops@Site"), ("joerg@example.org", "Jörg Müller")]
FROM_NAME = "Doe, John"
SUBJECT = "Größenänderung der Übersichtstabelle für das dritte Quartal und die Jahresplanung"


def tool_command(text, paths, extra=()):
    command = [TOOL, "--from", "%s <%s>" % (FROM_NAME, SENDER), "--subject", SUBJECT, "--text", text]
    for address, name in TO:
        command += ["--to", address, name]
    for address, name in CC:
        command += ["--cc", address, name]
    for path in paths:
        command += ["--attach", path]
    return command + list(extra)


def header_lines(data):
    return data.split(b"\r\n\r\n")[0].split(b"\r\n")


def all_defects(message):
    """Every defect Python's parser noted: of the message, of each part, and of each header field."""
    found = []
    for part in message.walk():
        found += [(part.get_content_type(), d) for d in part.defects]
        for name, value in part.items():
            found += [(name, d) for d in getattr(value, "defects", ())]
    return found


def reformime_sections(data):
    """reformime -i: one dict per MIME section, keyed "section", "content-type", ..."""
    done = subprocess.run(["reformime", "-i"], input=data, capture_output=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError("reformime -i failed: %r" % done.stderr)
    sections = []
    for block in done.stdout.decode("utf-8").split("\n\n"):
        fields = dict(line.split(": ", 1) for line in block.splitlines() if ": " in line)
        if fields:
            sections.append(fields)
    return sections


def unquote_pairs(text):
    # reformime -i shows a quoted-string parameter without its quotes but with its quoted-pairs as they are.
    return re.sub(r"\\(.)", r"\1", text)


class Names(FilesTestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(TOOL, os.X_OK):
            raise AssertionError("sendmessage not built at %s" % TOOL)
        if not shutil.which("reformime"):
            raise AssertionError("reformime not installed (Debian's maildrop; scripts/install-deps.sh)")

    def files(self):
        return [(name, self.write(name, ("contents of %s\n" % name).encode() * 3)) for name in NAMES]

    def test_hostile_names_reach_both_readers_exactly(self):
        files = self.files()
        text = "Files attached.\r\nSee the list."
        with SmtpServer() as server:
            done = subprocess.run(tool_command(text, [path for _, path in files]) + ["127.0.0.1", str(server.port)],
                                  capture_output=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            got = server.wait_message()
        self.assertEqual(got.mail_from, SENDER)
        self.assertEqual(sorted(got.rcpt_tos), sorted(a for a, _ in TO + CC))

        for line in header_lines(got.data):
            line.decode("ascii")  # no raw 8-bit byte in the header
        for line in got.data.split(b"\r\n"):
            if line.startswith((b"Content-", b" ", b"From", b"To", b"Cc", b"Subject", b"Message-ID")):
                self.assertLessEqual(len(line), 78, line)
                line.decode("ascii")

        # Python's email package, modern policy.
        message = got.message()
        self.assertEqual(all_defects(message), [])
        self.assertEqual(str(message["Subject"]), SUBJECT)
        sender = message["From"].addresses
        self.assertEqual([(a.display_name, a.addr_spec) for a in sender], [(FROM_NAME, SENDER)])
        self.assertEqual([(a.addr_spec, a.display_name) for a in message["To"].addresses], TO)
        self.assertEqual([(a.addr_spec, a.display_name) for a in message["Cc"].addresses], CC)
        attachments = list(message.iter_attachments())
        self.assertEqual([p.get_filename() for p in attachments], NAMES)
        for part, (name, path) in zip(attachments, files):
            with open(path, "rb") as f:
                self.assertEqual(part.get_payload(decode=True), f.read(), name)

        # reformime: the same names and contents, and mailboxes that stay whole.
        sections = reformime_sections(got.data)
        self.assertEqual([s["section"] for s in sections], ["1"] + ["1.%d" % i for i in range(1, len(NAMES) + 2)])
        self.assertEqual([unquote_pairs(s.get("content-disposition-filename", "")) for s in sections[2:]], NAMES)
        for number, (name, path) in enumerate(files, start=2):
            extracted = subprocess.run(["reformime", "-s", "1.%d" % number, "-e"], input=got.data,
                                       capture_output=True, timeout=60).stdout
            with open(path, "rb") as f:
                self.assertEqual(extracted, f.read(), name)
        fields = email.message_from_bytes(got.data, policy=email.policy.compat32)
        for field, expected in (("From", [(FROM_NAME, SENDER)]), ("To", [(n, a) for a, n in TO]),
                                ("Cc", [(n, a) for a, n in CC])):
            unfolded = re.sub(r"\r?\n", "", fields[field])
            shown = subprocess.run(["reformime", "-H", unfolded], capture_output=True, timeout=60).stdout.decode()
            mailboxes = [line.strip().rstrip(",") for line in shown.splitlines() if line.strip()]
            self.assertEqual(len(mailboxes), len(expected), shown)
            for mailbox, (name, address) in zip(mailboxes, expected):
                self.assertTrue(mailbox.endswith("<%s>" % address), mailbox)
                self.assertIn(name, mailbox.replace('"', ""))

    def test_a_name_with_a_control_character_is_refused_with_its_reason(self):
        path = self.write("evil\r\nContent-Type: text-html.txt", b"x")
        done = subprocess.run(tool_command("text", [path]) + ["--print"], capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 3, done.stderr)
        self.assertEqual(done.stdout, b"")
        self.assertEqual(done.stderr, b'sendmessage: the attachment name "evil??Content-Type: text-html.txt" holds '
                                      b'a control character (0x0D)\n')


class Texts(FilesTestCase):
    """The text part, decoded, is the text as given with CR LF line ends, its last line break included."""

    def send(self, text, wrap=None):
        extra = ["--wrap", str(wrap)] if wrap is not None else []
        with SmtpServer() as server:
            done = subprocess.run([TOOL, "--from", SENDER, "--to", "carol@example.org", "", "--subject", "Text",
                                   "--text-file", self.write("text.txt", text.encode()), *extra, "127.0.0.1",
                                   str(server.port)], capture_output=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            got = server.wait_message()
        message = got.message()
        self.assertEqual(all_defects(message), [])
        parts = [p for p in message.walk() if not p.is_multipart()]
        self.assertEqual(len(parts), 1)
        self.assertEqual(parts[0].get_content_type(), "text/plain")
        extracted = subprocess.run(["reformime", "-s", "1.1", "-e"], input=got.data, capture_output=True,
                                   timeout=60).stdout
        return parts[0].get_payload(decode=True), extracted

    def test_texts_arrive_as_given(self):
        table = "\n".join(["Filesystem     1K-blocks      Used Available Use% Mounted on",
                           "/dev/mapper/vg0-root  102687672  61234500  36194396  63% /",
                           "/dev/mapper/vg0-var-lib-containers-storage  515928320 402334120 87363324  83% "
                           "/var/lib/containers/storage/overlay-images-and-more"]) + "\n"
        cases = [
            ("without a last line break", "Hello\nWorld", None),
            ("with a last line break", "Hello\nWorld\n", None),
            ("with an empty last line", "Hello\n\n", None),
            ("empty", "", None),
            ("German, with a last line break", "Grüße aus Köln\nZweite Zeile\n", None),
            ("a table is left alone without wrapping", table, 0),
        ]
        for name, text, wrap in cases:
            with self.subTest(name):
                python, reformime = self.send(text, wrap)
                expected = text.replace("\n", "\r\n").encode()
                self.assertEqual(python, expected)
                self.assertEqual(reformime.replace(b"\r\n", b"\n"), text.encode())

    def test_long_lines_are_wrapped_at_the_width(self):
        url = "https://reports.example.com/nightly/2026-12-16/summary?host=backup-01&format=html#top"
        text = "Full report at " + url + "\n" + "word " * 40 + "end\n"
        python, _ = self.send(text, wrap=40)
        lines = python.decode().split("\r\n")
        self.assertEqual(lines[:2], ["Full report at", url])
        self.assertEqual(" ".join(lines[2:]).split(), ("word " * 40 + "end").split())
        for line in lines[2:]:
            self.assertLessEqual(len(line), 40, line)


class StrictPostfix(FilesTestCase):
    """Postfix with strict_8bitmime refuses a header with an 8-bit byte; the messages are accepted whole."""

    @classmethod
    def setUpClass(cls):
        if not os.access(TOOL, os.X_OK):
            raise AssertionError("sendmessage not built at %s" % TOOL)
        skip_unless_private_postfix()

    def test_strict_8bitmime_accepts_the_message(self):
        from certificates import TestPki
        files = self.files = [self.write(name, b"data") for name in NAMES]
        with private_postfix_place() as (directory, pki, cert, key):
            send = tool_command("Grüße\nzweite Zeile\n", files, ["--starttls", pki.ca_file, "localhost", "587"])
            # The control: a header with a raw 8-bit byte, which the library never writes (it refuses
            # non-ASCII addresses and encodes other texts), sent by Python's smtplib; the server must refuse
            # it, or strict_8bitmime would not be in force.
            raw = ("import smtplib, ssl, sys\n"
                   "s = smtplib.SMTP('localhost', 587)\n"
                   "s.starttls(context=ssl.create_default_context(cafile=sys.argv[1]))\n"
                   "try:\n"
                   "    s.sendmail('%s', ['joerg@example.org'],\n"
                   "               'Subject: Gr\\u00fc\\u00dfe\\r\\n\\r\\nx\\r\\n'.encode('utf-8'))\n"
                   "except smtplib.SMTPException as e:\n"
                   "    print(e, file=sys.stderr)\n"
                   "    sys.exit(1)\n" % SENDER)
            control = [PYTHON, "-c", raw, pki.ca_file]
            script = "%s; echo \"control: $?\"" % " && ".join(
                " ".join("'%s'" % arg.replace("'", "'\\''") for arg in command) for command in (send, control))
            result = beside_private_postfix(directory, cert, key, ["sh", "-c", script], "--strict-8bitmime")
        self.assertEqual(result["returncode"], 0, result["stderr"])
        self.assertEqual(result["stdout"], "Message sent.\ncontrol: 1\n", result["stderr"])
        self.assertIn("8-bit", result["stderr"] + result["log"])
        self.assertEqual(len(result["messages"]), 1, result["log"])
        held = result["messages"][0]
        self.assertIn('From: "Doe, John" <john@example.com>', held)
        self.assertIn('filename="a\\"b;c=d.txt"', held)
        self.assertIn("filename*=utf-8''%C3%9Cbersicht%20%C3%A4%C3%B6%C3%BC.txt", held)


if __name__ == "__main__":
    unittest.main()
