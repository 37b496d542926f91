"""The first form as scripts use it: the built program against a real SMTP server (aiosmtpd) on loopback,
with the options that spare a settings file per message (-q, -s, --from, -H, --to, --text-file without a
<message id>), settings found without a path, accounts, the warning for a mistyped key, and settings given
through a pipe."""
import os
import subprocess
import tempfile
import unittest

from smtpserver import SmtpServer

HERE = os.path.dirname(os.path.abspath(__file__))
POSTRIX = os.environ.get("POSTRIX_BIN") or os.path.join(
    os.environ.get("POSTRIX_BUILD_DIR", os.path.join(HERE, "..", "..", "build")), "postrix")
SENDER = "reports@example.com"


def write_settings(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o600)


class ScriptOptions(unittest.TestCase):
    def setUp(self):
        self.server = SmtpServer()
        self.server.__enter__()
        self.dir = tempfile.TemporaryDirectory()
        self.home = self.dir.name
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home}
        self.options = "[options]\nserver=127.0.0.1\nport=%d\nfrom=%s\nsubject=From the file\ngreeting=Hello\n" % (
            self.server.port, SENDER)
        self.config = os.path.join(self.home, "run.ini")
        write_settings(self.config, self.options)
        self.text = os.path.join(self.home, "text.txt")
        with open(self.text, "w") as f:
            f.write("The text of the file.\n")

    def tearDown(self):
        self.dir.cleanup()
        self.server.__exit__(None, None, None)

    def run_postrix(self, arguments, shell=False):
        command = ["bash", "-c", arguments] if shell else [POSTRIX] + arguments
        return subprocess.run(command, capture_output=True, text=True, timeout=120, env=self.env)

    def test_options_instead_of_keys(self):
        done = self.run_postrix(["-q", "-s", "Nightly: 3 errors", "--from", "Ops <ops@example.org>", "-H",
                                 "Reply-To: help@example.org", "--header=X-Job: nightly", "--to=ann@example.org;Bo <bo@example.org>",
                                 "--text-file", self.text, self.config, "bob@example.org"])
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))
        got = self.server.wait_message()
        self.assertEqual(got.mail_from, "ops@example.org")
        self.assertEqual(got.rcpt_tos, ["bob@example.org", "ann@example.org", "bo@example.org"])
        message = got.message()
        self.assertEqual(message["Subject"], "Nightly: 3 errors")
        self.assertEqual(message["From"], "Ops <ops@example.org>")
        self.assertEqual(message["To"], "bob@example.org, ann@example.org, Bo <bo@example.org>")
        self.assertEqual(message["Reply-To"], "help@example.org")
        self.assertEqual(message["X-Job"], "nightly")

    def test_without_quiet_the_run_says_so(self):
        done = self.run_postrix([self.config, "bob@example.org", "greeting"])
        self.assertEqual((done.returncode, done.stdout), (0, "Message sent.\n"))

    def test_header_options_refused(self):
        cases = [
            (["-H", "Subject: again"], "the message writes Subject itself"),
            (["-H", "Reply-To: a@x\nBcc: evil@example.org"], "control character"),
            (["-s", "two\nlines"], "option --subject"),
            (["-H", "X-Token: " + "a" * 1000], "too long to fit a header line of 998 characters"),
            (["-C", self.config], "with --config the settings file is no argument"),
        ]
        for options, words in cases:
            with self.subTest(options=options):
                done = self.run_postrix(options + [self.config, "bob@example.org", "greeting"])
                self.assertEqual(done.returncode, 64, done.stderr)
                self.assertIn(words, done.stderr)
        self.assertEqual(self.server.messages, [])

    def test_account_and_settings_found_without_a_path(self):
        write_settings(os.path.join(self.home, ".config", "postrix", "postrix.ini"),
                       self.options + "[work]\nfrom=work@example.com\n")
        done = self.run_postrix(["--account=work", "-q", "bob@example.org", "greeting"])
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertEqual(self.server.wait_message().mail_from, "work@example.com")

    def test_config_option_and_a_settings_pipe(self):
        done = self.run_postrix("%s -q -C <(cat %s) bob@example.org greeting" % (POSTRIX, self.config), shell=True)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        done = self.run_postrix("%s -q <(cat %s) bob@example.org greeting" % (POSTRIX, self.config), shell=True)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertEqual(len(self.server.messages), 2)

    def test_a_mistyped_key_is_named_and_the_run_goes_on(self):
        write_settings(self.config, self.options + "prot=2525\n")
        done = self.run_postrix(["-q", self.config, "bob@example.org", "greeting"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "postrix: %s: unknown key 'prot' (did you mean 'port'?)\n" % self.config)
        self.server.wait_message()

    def test_an_unknown_key_in_an_account_is_a_settings_error(self):
        write_settings(self.config, self.options + "[work]\nprot=2525\n")
        done = self.run_postrix(["--account=work", self.config, "bob@example.org", "greeting"])
        self.assertEqual(done.returncode, 78, done.stderr)
        self.assertIn("unknown key 'prot' in section [work] (did you mean 'port'?)", done.stderr)


if __name__ == "__main__":
    unittest.main()
