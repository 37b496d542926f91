"""postrix against a real MTA: Debian's Postfix as a private instance in a network namespace of its own,
STARTTLS on port 587 and implicit TLS on port 465, each with a certificate made for the test and verified;
the messages read back from Postfix's queue as it received them."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from certificates import TestPki
from test_delivery import POSTRIX, PYTHON, RECIPIENT, SENDER, SUBJECT, Settings

HERE = os.path.dirname(os.path.abspath(__file__))


class Postfix(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(POSTRIX, os.X_OK):
            raise AssertionError("postrix binary not found at %s" % POSTRIX)
        if os.geteuid() != 0:
            raise unittest.SkipTest("a private Postfix instance needs root")
        if not shutil.which("postfix", path="/usr/sbin:/usr/bin"):
            raise unittest.SkipTest("Postfix is not installed")
        probe = subprocess.run(["unshare", "-n", "true"], capture_output=True)
        if probe.returncode != 0:
            raise unittest.SkipTest("this system allows no private network namespace (unshare -n failed)")

    def test_delivery_over_starttls_and_implicit_tls(self):
        with tempfile.TemporaryDirectory() as directory:
            os.chmod(directory, 0o755)  # Postfix's own user walks into its queue under here
            pki = TestPki(directory)
            cert, key = pki.server("good")
            # The key "tls" is absent from both: the port decides.
            with Settings(server="localhost", port=587, tls_ca_file=pki.ca_file) as on587, \
                    Settings(server="localhost", port=465, tls_ca_file=pki.ca_file) as on465:
                both = " ".join("'%s' '%s' '%s' greeting || exit $?;" % (POSTRIX, config, RECIPIENT)
                                for config in (on587, on465))
                command = [PYTHON, os.path.join(HERE, "postfixserver.py"), "--dir", os.path.join(directory, "pf"),
                           "--cert", cert, "--key", key, "--", "sh", "-c", both]
                done = subprocess.run(["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$@"', "sh"] + command,
                                      capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        result = json.loads(done.stdout)
        self.assertEqual(result["returncode"], 0, result["stderr"])
        self.assertEqual(result["stdout"], "Message sent.\nMessage sent.\n")
        self.assertEqual(result["log"].count("TLS connection established from localhost"), 2, result["log"])
        self.assertIn("starttls=1", result["log"])
        self.assertEqual(len(result["messages"]), 2, result["log"])
        for message in result["messages"]:
            self.assertIn("sender: " + SENDER, message)
            self.assertIn("recipient: " + RECIPIENT, message)
            self.assertIn("Subject: " + SUBJECT, message)
            self.assertIn("Hello from postrix.", message)


if __name__ == "__main__":
    unittest.main()
