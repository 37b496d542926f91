"""A MIME message with a text part and file attachments, sent by the library's SMTP client (through the
test tool sendattachment) to a real SMTP server (aiosmtpd) on loopback, and taken apart again with Python's
email package: every attachment must arrive byte for byte, under its file name."""
import os
import random
import subprocess
import unittest

from smtpserver import SmtpServer
from test_delivery import FilesTestCase

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.environ.get("POSTRIX_BUILD_DIR", os.path.join(HERE, "..", "..", "build"))
TOOL = os.path.join(BUILD, "tests", "sendattachment")

SENDER = "files@example.com"
RECIPIENT = "carol@example.org"
# Lines that begin with "." must survive the dot handling of the DATA phase.
TEXT = "Files attached.\r\n.\r\n.hidden line\r\nThe end."


def send(port, text, paths):
    return subprocess.run([TOOL, "127.0.0.1", str(port), SENDER, RECIPIENT, "Files", text] + list(paths),
                          capture_output=True, text=True, timeout=120)


class Attachment(FilesTestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(TOOL, os.X_OK):
            raise AssertionError("sendattachment not built at %s" % TOOL)

    def test_attachments_arrive_byte_for_byte(self):
        generator = random.Random(11)
        # The media type is the system's for the extension (/etc/mime.types), application/octet-stream for
        # an extension it does not know.
        files = [
            ("empty.bin", b"", "application/octet-stream"),
            ("line.bin", bytes(generator.randrange(256) for _ in range(54)), "application/octet-stream"),
            ("line-and-one.bin", bytes(generator.randrange(256) for _ in range(55)), "application/octet-stream"),
            ("hundred.bin", bytes(generator.randrange(256) for _ in range(100)), "application/octet-stream"),
            ("a.b.c", b".\r\n.\r\n\x00\xff" * 40, "text/x-csrc"),
            ("large.dat", bytes(generator.getrandbits(8) for _ in range((1 << 20) + 1)), "application/octet-stream"),
            ("picture.PNG", b"\x89PNG\r\n\x1a\n" * 10, "image/png"),
        ]
        paths = [self.write(name, data) for name, data, _ in files]
        with SmtpServer() as server:
            done = send(server.port, TEXT, paths)
            self.assertEqual(done.returncode, 0, done.stderr)
            got = server.wait_message()
        self.assertEqual(got.mail_from, SENDER)
        self.assertEqual(got.rcpt_tos, [RECIPIENT])

        message = got.message()
        self.assertEqual(message.get_content_type(), "multipart/mixed")
        self.assertEqual(message.get_boundary(), "ORVANTA_PaRt_BoUnDaRy_05151998")
        parts = list(message.iter_parts())
        self.assertEqual(len(parts), 1 + len(files))

        text = parts[0]
        self.assertEqual(text.get_content_type(), "text/plain")
        self.assertEqual(text.get_content().replace("\r\n", "\n").rstrip("\n"), TEXT.replace("\r\n", "\n"))

        for part, (name, data, media_type) in zip(parts[1:], files):
            with self.subTest(name=name):
                self.assertEqual(part.get_content_type(), media_type)
                self.assertEqual(part.get_filename(), name)
                self.assertEqual(part["Content-Transfer-Encoding"], "base64")
                self.assertEqual(part.get_payload(decode=True), data)

    def test_missing_file_does_not_disturb_the_other_parts(self):
        data = bytes(range(256)) * 3
        present = self.write("present.bin", data)
        with SmtpServer() as server:
            done = send(server.port, "See attachment.", [os.path.join(self.dir.name, "missing.bin"), present])
            self.assertEqual(done.returncode, 0, done.stderr)
            message = server.wait_message().message()
        # The missing file leaves its boundary line alone, directly followed by the next one; how a reader
        # counts that empty stretch is its own affair, so only the parts with content are checked.
        parts = list(message.iter_parts())
        self.assertEqual(parts[0].get_content().strip(), "See attachment.")
        attached = [part for part in parts if part.get_filename()]
        self.assertEqual([part.get_filename() for part in attached], ["present.bin"])
        self.assertEqual(attached[0].get_payload(decode=True), data)


if __name__ == "__main__":
    unittest.main()
