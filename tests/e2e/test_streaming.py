"""A text and an attachment of 64 MiB each, sent by the binary, which reads them while it sends instead of
holding them: they reach a real SMTP server (aiosmtpd) whole, and SIZE is the number of bytes it received. An
attachment truncated while it is sent through a relay in front of a private Postfix: the run fails naming the
file, the data is never ended, and Postfix's queue stays empty. Memory is the benchmark's to measure, not
these tests'."""
import base64
import hashlib
import os
import random
import subprocess
import unittest

from smtpserver import SmtpServer
from test_delivery import (POSTRIX, PYTHON, RECIPIENT, FilesTestCase, PostfixTestCase, Settings,
                           beside_private_postfix, private_postfix_place)
from test_tls import TlsTestCase

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1 << 20
BOUNDARY = b"ORVANTA_PaRt_BoUnDaRy_05151998"


def wire_size(data):
    """The bytes a client sends for `data` as the server keeps it: every line that begins with "." went with
    one more."""
    return len(data) + sum(1 for line in data.split(b"\r\n") if line.startswith(b"."))


def part_after(data, marker):
    """The content of the MIME part whose header holds `marker`: from its empty line to the next boundary."""
    start = data.index(b"\r\n\r\n", data.index(marker)) + 4
    return data[start:data.index(b"\r\n--" + BOUNDARY, start)]


class Streaming(FilesTestCase, TlsTestCase):
    """Over STARTTLS, where the server takes EHLO and offers SIZE."""

    def send(self, arguments):
        with SmtpServer(starttls=self.context(), size_limit=256 * MIB) as server, \
                Settings(port=server.port, server="localhost", tls="starttls", tls_ca_file=self.pki.ca_file) as config:
            done = subprocess.run([POSTRIX] + arguments + [config, RECIPIENT, "greeting"], capture_output=True,
                                  timeout=300)
            self.assertEqual(done.returncode, 0, done.stderr)
            got = server.wait_message(timeout=120)
        self.assertEqual(got.mail_options, ["SIZE=%d" % wire_size(got.data)])
        return got.data

    def test_attachment_of_64_mib_arrives_whole(self):
        data = os.urandom(64 * MIB)
        path = self.write("large.bin", data)
        received = self.send(["-a", path])
        body = part_after(received, b"Content-Disposition: attachment; filename=large.bin")
        self.assertEqual(hashlib.sha256(base64.b64decode(body)).hexdigest(), hashlib.sha256(data).hexdigest())

    def test_text_of_64_mib_arrives_whole(self):
        # Lines ended by LF alone, as a file on this system has them, some of them lone dots or starting with
        # one; the message carries them ended by CR LF.
        generator = random.Random(17)
        words = [b"word%d" % n for n in range(1000)] + [b".", b".dot"]
        block = b"\n".join(b" ".join(generator.choice(words) for _ in range(generator.randint(1, 14)))
                           for _ in range(20000)) + b"\n"
        text = (block * (64 * MIB // len(block) + 1))[:64 * MIB - 1] + b"\n"
        path = self.write("text.txt", text)
        received = self.send(["--text-file", path])
        content = part_after(received, b"Content-Transfer-Encoding: 7Bit")
        self.assertEqual(len(content), len(text) + text.count(b"\n"))
        self.assertEqual(hashlib.sha256(content).hexdigest(),
                         hashlib.sha256(text.replace(b"\n", b"\r\n")).hexdigest())


class TruncatedWhileSent(PostfixTestCase):

    def test_postfix_keeps_nothing_of_a_message_whose_attachment_was_cut(self):
        with private_postfix_place() as (directory, pki, cert, key):
            attachment = os.path.join(directory, "growing.log")
            with open(attachment, "wb") as f:
                f.write(os.urandom(48 * MIB))
            # Through the relay on 2465 to Postfix's implicit-TLS port; the file is cut once 256 KiB of the
            # session has passed, well inside the data.
            with Settings(server="localhost", port=2465, tls="implicit", tls_ca_file=pki.ca_file) as config:
                run = [PYTHON, os.path.join(HERE, "truncatingproxy.py"), "--listen", "2465", "--to", "465",
                       "--file", attachment, "--after", str(256 * 1024), "--",
                       POSTRIX, "-a", attachment, config, RECIPIENT, "greeting"]
                result = beside_private_postfix(directory, cert, key, run, "--size-limit", str(128 * MIB))
        self.assertEqual(result["returncode"], 74, result["stderr"])  # EX_IOERR
        self.assertEqual(result["stdout"], "Error reading input file.  Aborted.\n")
        self.assertIn("Message body unreadable: cannot attach %s: it changed while it was sent (%d bytes when "
                      "opened" % (attachment, 48 * MIB), result["stderr"])
        self.assertEqual(result["messages"], [], result["log"])
        self.assertIn("lost connection after DATA", result["log"])


if __name__ == "__main__":
    unittest.main()
