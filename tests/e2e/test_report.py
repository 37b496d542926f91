"""--report=json read back by Python's json module, field by field, for a message accepted, one accepted for
some recipients only, and one refused; the queue ID and enhanced codes from a real Postfix; and --probe against
that Postfix with STARTTLS and AUTH (SASL), a login that succeeds and one that is refused."""
import json
import os
import subprocess
import tempfile
import unittest

from certificates import TestPki
from smtpserver import SmtpServer
from test_delivery import POSTRIX, RECIPIENT, SENDER, PostfixTestCase, Settings, beside_private_postfix

HERE = os.path.dirname(os.path.abspath(__file__))
TIMINGS = ("connect", "tls", "auth", "data")


def run_report(config, *options, recipient=RECIPIENT):
    return subprocess.run([POSTRIX, "--report=json"] + list(options) + [config, recipient, "greeting"],
                          capture_output=True, text=True, timeout=120)


class Report(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(POSTRIX, os.X_OK):
            raise AssertionError("postrix binary not found at %s" % POSTRIX)

    def report_of(self, done):
        """Standard output must be exactly one JSON object on one line."""
        self.assertTrue(done.stdout.endswith("}\n"), done.stdout)
        self.assertEqual(done.stdout.count("\n"), 1, done.stdout)
        return json.loads(done.stdout)

    def test_accepted(self):
        with SmtpServer(replies={"DATA": "250 OK id=1rD4Xz-0003Ab-Cd"}) as server, \
                Settings(port=server.port) as config:
            done = run_report(config)
            got = server.wait_message()
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        report = self.report_of(done)
        self.assertEqual(report["outcome"], "sent")
        self.assertEqual(report["exit_status"], 0)
        self.assertEqual(report["message_id"], got.message()["Message-ID"])
        self.assertEqual(report["size"], len(got.data))
        self.assertEqual((report["server"], report["port"]), ("127.0.0.1", server.port))
        self.assertIsNone(report["tls"])
        self.assertEqual(report["recipients"], [{"address": RECIPIENT, "kind": "to", "accepted": True, "code": 250,
                                                 "enhanced_code": None, "text": "250 OK"}])
        self.assertEqual(report["data_reply"], {"code": 250, "enhanced_code": None,
                                                "text": "250 OK id=1rD4Xz-0003Ab-Cd"})
        self.assertEqual(report["queue_id"], "1rD4Xz-0003Ab-Cd")
        self.assertIsInstance(report["timings_ms"]["connect"], int)
        self.assertIsInstance(report["timings_ms"]["data"], int)
        self.assertIsNone(report["timings_ms"]["tls"])
        self.assertIsNone(report["timings_ms"]["auth"])
        self.assertEqual(report["round_trips"], 6)  # HELO, MAIL, RCPT, DATA, the end of data, QUIT
        self.assertEqual(report["diagnostics"], [])

    def test_size_of_a_message_whose_attachment_streams(self):
        """An attachment read while it is sent leaves no body in memory to count: the size is what was sent,
        and a run that never reached the server still counts it from the files."""
        with tempfile.TemporaryDirectory() as files:
            attachment = os.path.join(files, "data.bin")
            with open(attachment, "wb") as f:
                f.write(os.urandom(200_000))
            with SmtpServer() as server, Settings(port=server.port, attach=attachment) as config:
                sent = self.report_of(run_report(config))
                got = server.wait_message()
                port = server.port
            self.assertEqual(sent["outcome"], "sent")
            self.assertEqual(sent["size"], len(got.data))
            # The server is gone: the same message measured before it could be sent.
            with Settings(port=port, attach=attachment) as config:
                unsent = self.report_of(run_report(config))
            self.assertNotEqual(unsent["outcome"], "sent")
            self.assertGreater(unsent["size"], 200_000 * 4 // 3)
            self.assertLess(abs(unsent["size"] - sent["size"]), 100, "only Date and Message-ID may differ")

    def test_partly_refused(self):
        refused = "nobody@example.org"
        with SmtpServer(replies={"RCPT " + refused: "550 5.1.1 no such user"}) as server, \
                Settings(port=server.port, bcc=refused) as config:
            done = run_report(config)
            got = server.wait_message()
        self.assertEqual(done.returncode, 67, done.stderr)
        self.assertIn("recipient <%s> was refused" % refused, done.stderr)
        report = self.report_of(done)
        self.assertEqual((report["outcome"], report["exit_status"]), ("partly_refused", 67))
        self.assertEqual(got.rcpt_tos, [RECIPIENT])
        self.assertEqual(report["recipients"], [
            {"address": RECIPIENT, "kind": "to", "accepted": True, "code": 250, "enhanced_code": None,
             "text": "250 OK"},
            {"address": refused, "kind": "bcc", "accepted": False, "code": 550, "enhanced_code": None,
             "text": "550 5.1.1 no such user"}])
        self.assertEqual(report["data_reply"]["code"], 250)
        self.assertIsNone(report["queue_id"])
        self.assertEqual(len(report["diagnostics"]), 1)

    def test_refused(self):
        with SmtpServer(replies={"DATA": "554 5.7.1 message refused"}) as server, \
                Settings(port=server.port) as config:
            done = run_report(config)
        self.assertEqual(done.returncode, 69)
        self.assertTrue(done.stderr.startswith("postrix: 554:SMTP server error"), done.stderr)
        report = self.report_of(done)
        self.assertEqual((report["outcome"], report["exit_status"]), ("permanent_failure", 69))
        self.assertEqual(report["recipients"][0]["accepted"], True)
        self.assertEqual(report["data_reply"], {"code": 554, "enhanced_code": None,
                                                "text": "554 5.7.1 message refused"})
        self.assertIsNone(report["queue_id"])
        self.assertEqual(report["diagnostics"], [done.stderr[len("postrix: "):].rstrip("\n")])


def in_private_postfix(directory, command, *extra):
    """Runs `command` (a shell command line) beside a private Postfix in a network namespace of its own; the
    postfixserver.py result as a dict."""
    pki = TestPki(directory)
    cert, key = pki.server("good")
    # The certificate and its CA, so that the server presents a chain of two.
    chain = os.path.join(directory, "chain.pem")
    with open(chain, "w") as f, open(cert) as leaf, open(pki.ca_file) as ca:
        f.write(leaf.read() + ca.read())
    return beside_private_postfix(directory, chain, key, ["sh", "-c", command], *extra), pki


class PostfixReport(PostfixTestCase):

    def test_queue_id_and_enhanced_codes(self):
        with tempfile.TemporaryDirectory() as directory:
            os.chmod(directory, 0o755)  # Postfix's own user walks into its queue under here
            ca = os.path.join(directory, "ca.pem")
            with Settings(server="localhost", port=587, tls_ca_file=ca) as config:
                command = "'%s' --report=json '%s' '%s' greeting" % (POSTRIX, config, RECIPIENT)
                result, _ = in_private_postfix(directory, command, "--discard")
        self.assertEqual(result["returncode"], 0, result["stderr"])
        report = json.loads(result["stdout"])
        self.assertEqual(report["outcome"], "sent")
        self.assertEqual(report["tls"]["certificate_subject"], "CN=good.test,O=postrix tests")
        self.assertRegex(report["tls"]["certificate_sha256"], "^([0-9A-F]{2}:){31}[0-9A-F]{2}$")
        self.assertTrue(report["tls"]["protocol"].startswith("TLSv1."))
        self.assertTrue(report["tls"]["cipher"])
        # Over TLS the session greets with EHLO, and Postfix announces ENHANCEDSTATUSCODES.
        self.assertEqual(report["recipients"][0]["enhanced_code"], "2.1.5")
        self.assertEqual(report["data_reply"]["enhanced_code"], "2.0.0")
        queue_id = report["queue_id"]
        self.assertRegex(queue_id, "^[0-9A-Za-z]{6,}$")
        self.assertIn("queued as " + queue_id, report["data_reply"]["text"])
        # The same ID as Postfix's log gives the message.
        self.assertIn("%s: client=localhost" % queue_id, result["log"])
        self.assertIsInstance(report["timings_ms"]["tls"], int)

    def probe(self, password, *options):
        with tempfile.TemporaryDirectory() as directory:
            os.chmod(directory, 0o755)
            ca = os.path.join(directory, "ca.pem")
            with Settings(server="localhost", port=587, tls_ca_file=ca, user="tim", password=password,
                          subject=None, greeting=None) as config:
                os.chmod(config, 0o600)
                command = "'%s' --probe %s '%s'" % (POSTRIX, " ".join(options), config)
                result, pki = in_private_postfix(directory, command, "--discard", "--sasl", "tim:Horse-5taple")
                return result, pki.fingerprint("good")

    def test_probe_with_starttls_and_auth(self):
        result, fingerprint = self.probe("Horse-5taple", "--report=json")
        self.assertEqual((result["returncode"], result["stderr"]), (0, ""), result["log"])
        self.assertNotIn("Horse-5taple", result["stdout"])
        report = json.loads(result["stdout"])
        self.assertEqual((report["outcome"], report["exit_status"]), ("probed", 0))
        self.assertEqual((report["server"], report["port"]), ("localhost", 587))
        self.assertEqual(report["greeting"]["code"], 220)
        self.assertIn("mx.postrix.test ESMTP", report["greeting"]["text"])
        keywords = [extension["keyword"] for extension in report["extensions"]]
        for keyword in ("PIPELINING", "SIZE", "ENHANCEDSTATUSCODES", "8BITMIME", "AUTH"):
            self.assertIn(keyword, keywords)
        self.assertNotIn("STARTTLS", keywords, "the extensions are those announced over TLS")
        self.assertEqual(report["size_limit"], 10240000)  # Postfix's message_size_limit
        self.assertEqual(report["tls"]["certificate_sha256"], fingerprint)
        chain = report["tls"]["chain"]
        self.assertEqual([c["subject"] for c in chain], ["CN=good.test,O=postrix tests",
                                                         "CN=postrix test CA,O=postrix tests"])
        self.assertEqual([c["issuer"] for c in chain], ["CN=postrix test CA,O=postrix tests"] * 2)
        for certificate in chain:
            self.assertRegex(certificate["not_before"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
            self.assertLess(certificate["not_before"], certificate["not_after"])
        self.assertEqual(sorted(report["auth_mechanisms"]), ["LOGIN", "PLAIN"])
        self.assertEqual(report["login"], {"mechanism": "PLAIN", "succeeded": True})
        self.assertIsInstance(report["timings_ms"]["auth"], int)
        self.assertIn("ehlo=2 starttls=1 auth=1 quit=1", result["log"])
        self.assertNotIn("from=<", result["log"], "no MAIL reached Postfix")

    def test_probe_with_a_wrong_password(self):
        for options in (("--report=json",), ()):
            with self.subTest(options=options):
                result, _ = self.probe("wrong-Pa55word", *options)
                self.assertEqual(result["returncode"], 77, result["stderr"])
                for output in (result["stdout"], result["stderr"]):
                    self.assertNotIn("wrong-Pa55word", output)
                self.assertIn("535", result["stderr"])
                if options:
                    report = json.loads(result["stdout"])
                    self.assertEqual((report["outcome"], report["exit_status"]), ("credentials_refused", 77))
                    self.assertEqual(report["login"], {"mechanism": "PLAIN", "succeeded": False})
                    self.assertEqual(report["greeting"]["code"], 220)
                    self.assertIn("AUTH", [extension["keyword"] for extension in report["extensions"]])
                else:
                    self.assertIn("login: failed with PLAIN\n", result["stdout"])
                    self.assertIn("certificate 1: CN=postrix test CA,O=postrix tests\n", result["stdout"])
                    self.assertIn("size limit: 10240000 bytes\n", result["stdout"])


if __name__ == "__main__":
    unittest.main()
