"""The sendmail form: the built program called as postrix-sendmail (and as sendmail), a whole message on its
standard input, delivered to a real SMTP server (aiosmtpd) on loopback; the envelope and the message as the
server received them, the settings file found without a path, and the exit status of each refusal."""
import os
import subprocess
import tempfile
import unittest

from smtpserver import SmtpServer

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.environ.get("POSTRIX_BUILD_DIR", os.path.join(HERE, "..", "..", "build"))
SENDMAIL = os.path.join(BUILD, "postrix-sendmail")

SENDER = "reports@example.com"

# What Debian's cron writes to `sendmail -FCronDaemon -i -B8BITMIME -oem root` for a job with output.
CRON_MESSAGE = (b"From: root (Cron Daemon)\n"
                b"To: root\n"
                b"Subject: Cron <root@box> /usr/local/bin/backup\n"
                b"MIME-Version: 1.0\n"
                b"Content-Type: text/plain; charset=UTF-8\n"
                b"Content-Transfer-Encoding: 8bit\n"
                b"X-Cron-Env: <SHELL=/bin/sh>\n"
                b"X-Cron-Env: <HOME=/root>\n"
                b"\n"
                b"backup: 3 files copied\n"
                b".\n"
                b"\xc3\xa9t\xc3\xa9 done\n")
CRON_COMMAND = ["-FCronDaemon", "-i", "-B8BITMIME", "-oem", "root"]


class Sandbox:
    """A temporary home: a settings file (keys given as None are left out), an aliases file, and an
    environment in which nothing but the sandbox is found."""

    def __init__(self, port, **values):
        self.dir = tempfile.TemporaryDirectory()
        self.home = self.dir.name
        self.aliases = os.path.join(self.home, "aliases")
        with open(self.aliases, "w") as f:
            f.write("# cron mails root\nroot: admin@example.org\npostmaster: root,\n  second@example.org\n")
        keys = {"server": "127.0.0.1", "port": str(port), "from": SENDER, "aliases": self.aliases}
        keys.update(values)
        self.config = os.path.join(self.home, "settings.ini")
        self.write(self.config, keys)
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home}

    @staticmethod
    def write(path, keys, section="options"):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("[%s]\n" % section)
            for key, value in keys.items():
                if value is not None:
                    f.write("%s=%s\n" % (key, value))
        os.chmod(path, 0o600)

    def run(self, arguments, message, program=SENDMAIL, config=True, env=None):
        command = [program] + (["-C", self.config] if config else []) + list(arguments)
        return subprocess.run(command, input=message, capture_output=True, timeout=120, env=env or self.env)

    def cleanup(self):
        self.dir.cleanup()


def header_names(data):
    head = data.split(b"\r\n\r\n", 1)[0]
    return [line.split(b":", 1)[0].lower() for line in head.split(b"\r\n") if line and line[:1] not in b" \t"]


class SendmailForm(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(SENDMAIL):
            self.skipTest("no %s: build the project first" % SENDMAIL)
        self.server = SmtpServer()
        self.server.__enter__()
        self.sandbox = Sandbox(self.server.port)

    def tearDown(self):
        self.sandbox.cleanup()
        self.server.__exit__(None, None, None)

    def deliver(self, arguments, message, **kwargs):
        done = self.sandbox.run(arguments, message, **kwargs)
        self.assertEqual(done.returncode, 0, done.stderr)
        # Quiet on success: cron would mail anything said back to the user.
        self.assertEqual((done.stdout, done.stderr), (b"", b""))
        return self.server.wait_message()

    def refused(self, arguments, message, status, words, **kwargs):
        done = self.sandbox.run(arguments, message, **kwargs)
        self.assertEqual(done.returncode, status, done.stderr)
        self.assertIn(words, done.stderr.decode())
        self.assertEqual(self.server.messages, [])

    def test_cron_command_line_delivers_to_the_alias(self):
        got = self.deliver(CRON_COMMAND, CRON_MESSAGE)
        self.assertEqual((got.mail_from, got.rcpt_tos), (SENDER, ["admin@example.org"]))
        # Cron's own From stays (from_header=auto); Date and Message-ID are added; the rest is as written,
        # lone dot (-i) and 8-bit text included.
        head, body = got.data.split(b"\r\n\r\n", 1)
        self.assertTrue(head.startswith(CRON_MESSAGE.split(b"\n\n")[0].replace(b"\n", b"\r\n") + b"\r\n"), head)
        self.assertEqual(header_names(got.data)[-2:], [b"date", b"message-id"])
        self.assertEqual(body, b"backup: 3 files copied\r\n.\r\n\xc3\xa9t\xc3\xa9 done\r\n")
        message = got.message()
        self.assertTrue(message["Message-ID"].endswith("@example.com>"))
        self.assertIn("EHLO", self.server.commands)

    def test_from_header_always_replaces_crons_from(self):
        self.sandbox.write(self.sandbox.config, {"server": "127.0.0.1", "port": self.server.port, "from": SENDER,
                                                 "aliases": self.sandbox.aliases, "from_header": "always"})
        got = self.deliver(CRON_COMMAND, CRON_MESSAGE)
        message = got.message()
        self.assertEqual(message.get_all("From"), ["CronDaemon <%s>" % SENDER])
        self.assertEqual(message["Subject"], "Cron <root@box> /usr/local/bin/backup")

    def test_called_as_sendmail(self):
        link = os.path.join(self.sandbox.home, "sendmail")
        os.symlink(SENDMAIL, link)
        got = self.deliver(["-oi", "bob@example.org"], b"Subject: hi\n\nhello\n", program=link)
        self.assertEqual(got.rcpt_tos, ["bob@example.org"])

    def test_recipients_from_the_header_with_t(self):
        message = (b"To: Ann <ann@example.org>, \"Doe, Bo\" <bo@example.org>\n"
                   b"Cc: cy@example.org\n"
                   b"Bcc: hidden@example.org,\n  root\n"
                   b"Subject: t\n\nbody\n")
        got = self.deliver(["-t", "extra@example.org", "ann@example.org"], message)
        # The arguments first, each address once, Bcc recipients and aliases included.
        self.assertEqual(got.rcpt_tos, ["extra@example.org", "ann@example.org", "bo@example.org", "cy@example.org",
                                        "hidden@example.org", "admin@example.org"])
        self.assertNotIn(b"bcc", header_names(got.data))
        self.assertNotIn(b"hidden@example.org", got.data)

    def test_sender_and_added_fields(self):
        cases = [
            # arguments, message, envelope sender, From
            ([], b"Subject: s\n\nx\n", SENDER, SENDER),
            (["-f", "bounce@example.net"], b"Subject: s\n\nx\n", "bounce@example.net", SENDER),
            (["-rbounce@example.net", "-F", "Nightly Job"], b"Subject: s\n\nx\n", "bounce@example.net",
             "Nightly Job <%s>" % SENDER),
            (["-F", "Zo\u00eb, the robot"], b"Subject: s\n\nx\n", SENDER, "\"Zo\u00eb, the robot\" <%s>" % SENDER),
            (["-f", "other@example.net"], b"From: Me <me@example.net>\nSubject: s\n\nx\n", "other@example.net",
             "Me <me@example.net>"),
        ]
        for arguments, text, envelope, sender in cases:
            with self.subTest(arguments=arguments):
                self.server.messages.clear()
                got = self.deliver(arguments + ["bob@example.org"], text)
                self.assertEqual(got.mail_from, envelope)
                message = got.message()
                self.assertEqual(str(message["From"]), sender)
                self.assertEqual(len(message.get_all("Date")), 1)
                self.assertEqual(len(message.get_all("Message-ID")), 1)

    def test_present_date_and_message_id_are_kept_byte_for_byte(self):
        text = (b"Date: Tue, 1 Dec 2026 10:00:00 +0100\r\nMessage-Id: <kept@example.org>\r\nFrom: a@example.org\r\n"
                b"Subject: s\r\n\r\nbody\r\n")
        got = self.deliver(["bob@example.org"], text)
        self.assertEqual(got.data, text)

    def test_a_lone_dot_ends_the_input_unless_i(self):
        text = b"Subject: dots\n\nfirst\n..two dots stay\n.\nafter the dot\n"
        for arguments, body in (([], b"first\r\n..two dots stay\r\n"),
                                (["-i"], b"first\r\n..two dots stay\r\n.\r\nafter the dot\r\n"),
                                (["-oi"], b"first\r\n..two dots stay\r\n.\r\nafter the dot\r\n")):
            with self.subTest(arguments=arguments):
                self.server.messages.clear()
                got = self.deliver(arguments + ["bob@example.org"], text)
                self.assertEqual(got.data.split(b"\r\n\r\n", 1)[1], body)

    def test_without_a_header_the_input_is_the_body(self):
        got = self.deliver(["bob@example.org"], b"just a line\n")
        self.assertEqual(got.data.split(b"\r\n\r\n", 1)[1], b"just a line\r\n")
        self.assertEqual(header_names(got.data), [b"from", b"date", b"message-id"])

    def test_trace_shows_the_dialogue(self):
        done = self.sandbox.run(["-v", "bob@example.org"], b"Subject: s\n\nx\n")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"EHLO ", done.stderr)
        self.assertIn(b"RCPT TO: <bob@example.org>", done.stderr)
        self.assertNotIn(b"BODY=8BITMIME", done.stderr)

    def test_eight_bit_text_is_declared(self):
        # RFC 6152: the server (aiosmtpd) offers 8BITMIME, and cron's UTF-8 output goes as it is.
        done = self.sandbox.run(["-v"] + CRON_COMMAND, CRON_MESSAGE)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"> MAIL From: <%s> SIZE=" % SENDER.encode(), done.stderr)
        self.assertIn(b" BODY=8BITMIME\n", done.stderr)
        self.assertIn(b"\xc3\xa9t\xc3\xa9 done", self.server.wait_message().data)

    def test_dsn_not_offered_gives_a_warning_and_the_message_goes(self):
        # aiosmtpd offers no DSN (RFC 3461): -N and -R are asked for and cannot be sent.
        done = self.sandbox.run(["-v", "-N", "success,failure", "-R", "hdrs", "bob@example.org"], b"Subject: s\n\nx\n")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"postrix: warning: 127.0.0.1 does not offer DSN (RFC 3461)", done.stderr)
        self.assertIn(b"RCPT TO: <bob@example.org>\n", done.stderr)
        self.assertNotIn(b"NOTIFY=", done.stderr)
        self.assertEqual(self.server.wait_message().rcpt_tos, ["bob@example.org"])

    def test_refusals(self):
        cases = [
            (["-N", "sometimes", "bob@example.org"], 64, "flag -N must be never, or any of success"),
            (["-R", "body", "bob@example.org"], 64, "flag -R must be full or hdrs"),
            (["-X"], 64, "unknown flag -X"),
            (["-bs"], 64, "unsupported mode -bs"),
            ([], 64, "no recipients"),
            (["-t"], 64, "no recipients"),
            (["nobody"], 65, "recipient \"nobody\" has no domain"),
            (["-f", "bad address@x"], 64, "not a usable address"),
            (["-F", "two\nlines", "bob@example.org"], 64, "control character"),
        ]
        for arguments, status, words in cases:
            with self.subTest(arguments=arguments):
                self.refused(arguments, b"Subject: s\n\nx\n", status, words)

    def test_header_beyond_ascii_goes_as_encoded_words(self):
        # aiosmtpd offers no SMTPUTF8: what mail(1) and cron put in the header beyond ASCII goes as RFC 2047
        # encoded words, every other field and the body as they were.
        text = ("From: J\u00f6rg <j@example.org>\nSubject: Cron <root@box> sauvegarde termin\u00e9e\n"
                "X-Cron-Env: <HOME=/home/j\u00f6rg>\nContent-Type: text/plain; charset=UTF-8\n\n"
                "\u00e9t\u00e9\n").encode()
        got = self.deliver(["-i", "bob@example.org"], text)
        head, body = got.data.split(b"\r\n\r\n", 1)
        self.assertTrue(head.isascii(), head)
        self.assertIn(b"\r\nContent-Type: text/plain; charset=UTF-8\r\n", head)
        self.assertEqual(body, "\u00e9t\u00e9\r\n".encode())
        message = got.message()
        self.assertEqual(str(message["Subject"]), "Cron <root@box> sauvegarde termin\u00e9e")
        self.assertEqual(str(message["From"]), "J\u00f6rg <j@example.org>")
        self.assertEqual(str(message["X-Cron-Env"]), "<HOME=/home/j\u00f6rg>")

    def test_bcc_never_reaches_the_recipients(self):
        # An mbox "From " line first is dropped, as sendmail does, and the header after it is the header.
        text = (b"From reports@example.com Thu Jan  1 00:00:00 2026\n"
                b"To: bob@example.org\nBcc: hidden@example.org\nResent-Bcc: resent@example.org\n"
                b"Subject: s\n\nbody\n")
        got = self.deliver(["-t"], text)
        self.assertEqual(got.rcpt_tos, ["bob@example.org", "hidden@example.org"])
        self.assertNotIn(b"hidden@", got.data)
        self.assertNotIn(b"resent@", got.data)
        self.assertNotIn(b"From reports", got.data)
        self.assertEqual(got.message()["Subject"], "s")
        self.assertEqual(got.data.split(b"\r\n\r\n", 1)[1], b"body\r\n")

    def test_a_control_character_in_the_message_id_is_found_before_connecting(self):
        done = self.sandbox.run(["bob@example.org"], b"Message-ID: <a\x01b@example.org>\nSubject: s\n\nx\n")
        self.assertEqual(done.returncode, 65, done.stderr)
        self.assertIn(b"Message-ID", done.stderr)
        self.assertIn(b"control character", done.stderr)
        self.assertEqual(self.server.commands, [])

    def test_addresses_quoted_and_long(self):
        long_local = "SRS0=HHH=TT=example.com=" + "u" * 60
        got = self.deliver(["-t", "\"ann smith\"@example.org"],
                           b"To: \"bob smith\"@example.org, Lo <" + long_local.encode() + b"@example.org>\n"
                           b"Subject: s\n\nx\n")
        self.assertEqual(got.rcpt_tos, ['"ann smith"@example.org', '"bob smith"@example.org',
                                        long_local + "@example.org"])
        self.server.messages.clear()
        cases = [
            ("a..b@example.org", "local part"),
            ("bob@exa_mple.org", "domain"),
            ("a" * 243 + "@example.org", "longer than 254"),
        ]
        for address, words in cases:
            with self.subTest(address=address):
                self.refused([address], b"Subject: s\n\nx\n", 65, words)
                self.refused(["-f", address, "bob@example.org"], b"Subject: s\n\nx\n", 64, words)

    def test_default_domain_for_names_without_an_alias(self):
        self.sandbox.write(self.sandbox.config, {"server": "127.0.0.1", "port": self.server.port, "from": SENDER,
                                                 "default_domain": "example.net"})
        got = self.deliver(["nobody", "root"], b"Subject: s\n\nx\n")
        self.assertEqual(got.rcpt_tos, ["nobody@example.net", "root@example.net"])

    def test_a_message_over_64_mib_is_refused(self):
        self.refused(["bob@example.org"], b"Subject: big\n\n" + b"x" * (64 * 1024 * 1024), 65,
                     "cannot read the message")

    def test_server_refusal_gives_the_first_forms_status(self):
        self.server.set_reply("RCPT", "550 5.1.1 no such user")
        done = self.sandbox.run(["bob@example.org"], b"Subject: s\n\nx\n")
        self.assertEqual(done.returncode, 69, done.stderr)
        self.assertIn(b"no such user", done.stderr)
        self.assertEqual(done.stdout, b"")


class SettingsFoundWithoutAPath(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(SENDMAIL):
            self.skipTest("no %s: build the project first" % SENDMAIL)
        self.server = SmtpServer()
        self.server.__enter__()
        self.sandbox = Sandbox(self.server.port)
        self.keys = {"server": "127.0.0.1", "port": self.server.port, "from": SENDER}

    def tearDown(self):
        self.sandbox.cleanup()
        self.server.__exit__(None, None, None)

    def test_xdg_config_home_then_home(self):
        xdg = os.path.join(self.sandbox.home, "xdg")
        in_xdg = os.path.join(xdg, "postrix", "postrix.ini")
        in_home = os.path.join(self.sandbox.home, ".config", "postrix", "postrix.ini")
        Sandbox.write(in_xdg, dict(self.keys, **{"from": "xdg@example.com"}))
        Sandbox.write(in_home, dict(self.keys, **{"from": "home@example.com"}))
        cases = [
            (dict(self.sandbox.env, XDG_CONFIG_HOME=xdg), "xdg@example.com"),
            (self.sandbox.env, "home@example.com"),
            # A relative XDG_CONFIG_HOME is to be ignored (XDG Base Directory).
            (dict(self.sandbox.env, XDG_CONFIG_HOME="xdg"), "home@example.com"),
        ]
        for env, sender in cases:
            with self.subTest(env=env):
                self.server.messages.clear()
                done = self.sandbox.run(["bob@example.org"], b"Subject: s\n\nx\n", config=False, env=env)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(self.server.wait_message().mail_from, sender)

    def test_no_file_anywhere(self):
        if os.path.exists("/etc/postrix.ini"):
            self.skipTest("this machine has /etc/postrix.ini")
        done = self.sandbox.run(["bob@example.org"], b"Subject: s\n\nx\n", config=False)
        self.assertEqual(done.returncode, 78, done.stderr)
        self.assertIn(b"/.config/postrix/postrix.ini, /etc/postrix.ini", done.stderr)

    def test_an_account_of_the_found_file(self):
        in_home = os.path.join(self.sandbox.home, ".config", "postrix", "postrix.ini")
        Sandbox.write(in_home, self.keys)
        with open(in_home, "a") as f:
            f.write("[cron]\nfrom=cron@example.com\nprot=25\n")
        done = self.sandbox.run(["--account=cron", "bob@example.org"], b"Subject: s\n\nx\n", config=False)
        self.assertEqual(done.returncode, 78, done.stderr)
        self.assertIn(b"unknown key 'prot' in section [cron] (did you mean 'port'?)", done.stderr)
        Sandbox.write(in_home, self.keys)
        with open(in_home, "a") as f:
            f.write("[cron]\nfrom=cron@example.com\n")
        done = self.sandbox.run(["--account=cron", "bob@example.org"], b"Subject: s\n\nx\n", config=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        got = self.server.wait_message()
        self.assertEqual(got.mail_from, "cron@example.com")
        self.assertEqual(got.message()["From"], "cron@example.com")

    def test_config_option_names_the_file(self):
        named = os.path.join(self.sandbox.home, "named.ini")
        Sandbox.write(named, dict(self.keys, **{"from": "named@example.com"}))
        done = self.sandbox.run(["--config=" + named, "bob@example.org"], b"Subject: s\n\nx\n", config=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.server.wait_message().mail_from, "named@example.com")


class RealClients(unittest.TestCase):
    """mail(1), git send-email and neomutt, each set to use postrix-sendmail, with the settings found in
    the sandbox's ~/.config/postrix/postrix.ini."""

    def setUp(self):
        if not os.path.exists(SENDMAIL):
            self.skipTest("no %s: build the project first" % SENDMAIL)
        self.server = SmtpServer()
        self.server.__enter__()
        self.sandbox = Sandbox(self.server.port)
        Sandbox.write(os.path.join(self.sandbox.home, ".config", "postrix", "postrix.ini"),
                      {"server": "127.0.0.1", "port": self.server.port, "from": SENDER})

    def tearDown(self):
        self.sandbox.cleanup()
        self.server.__exit__(None, None, None)

    def need(self, program):
        if subprocess.run(["sh", "-c", "command -v " + program], capture_output=True).returncode != 0:
            self.skipTest("%s is not installed (scripts/install-deps.sh installs it)" % program)

    def run_client(self, command, stdin=b"", cwd=None):
        done = subprocess.run(command, input=stdin, capture_output=True, timeout=120, env=self.sandbox.env,
                              cwd=cwd or self.sandbox.home)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace") + done.stdout.decode(errors="replace"))
        return self.server.wait_message()

    def test_mail_s(self):
        self.need("bsd-mailx")
        with open(os.path.join(self.sandbox.home, ".mailrc"), "w") as f:
            f.write("set sendmail=%s\n" % SENDMAIL)
        got = self.run_client(["bsd-mailx", "-s", "Disk report", "bob@example.org"], b"sda1 is 91% full\n.\nend\n")
        self.assertEqual(got.rcpt_tos, ["bob@example.org"])
        self.assertEqual(got.mail_from, SENDER)
        message = got.message()
        self.assertEqual(message["Subject"], "Disk report")
        self.assertEqual(message["From"], SENDER)
        self.assertEqual(message.get_content(), "sda1 is 91% full\r\n.\r\nend\r\n")

    def test_git_send_email(self):
        self.need("git")
        if subprocess.run(["git", "send-email", "--help"], capture_output=True).returncode != 0:
            self.skipTest("git send-email is not installed (package git-email)")
        repo = os.path.join(self.sandbox.home, "repo")
        git = ["git", "-c", "user.name=Ann Dev", "-c", "user.email=ann@example.com", "-C", repo]
        subprocess.run(["git", "init", "-q", repo], check=True, env=self.sandbox.env)
        with open(os.path.join(repo, "notes.txt"), "w") as f:
            f.write("first line\n.\nlast line\n")
        subprocess.run(git + ["add", "notes.txt"], check=True, env=self.sandbox.env)
        subprocess.run(git + ["commit", "-q", "-m", "Add notes"], check=True, env=self.sandbox.env)
        subprocess.run(git + ["format-patch", "-q", "-1", "-o", "out"], check=True, env=self.sandbox.env)
        patch = os.path.join(repo, "out", os.listdir(os.path.join(repo, "out"))[0])
        got = self.run_client(git + ["send-email", "--smtp-server=" + SENDMAIL, "--to=bob@example.org",
                                     "--cc=carol@example.org", "--from=Ann Dev <ann@example.com>",
                                     "--envelope-sender=ann@example.com", "--confirm=never", "--quiet",
                                     "--no-chain-reply-to", "--suppress-cc=all", patch])
        self.assertEqual(got.mail_from, "ann@example.com")
        self.assertEqual(sorted(got.rcpt_tos), ["bob@example.org", "carol@example.org"])
        message = got.message()
        self.assertEqual(message["Subject"], "[PATCH] Add notes")
        self.assertEqual(message["From"], "Ann Dev <ann@example.com>")
        self.assertIn("+.\r\n+last line\r\n", message.get_content())

    def test_neomutt_batch_with_attachment(self):
        self.need("neomutt")
        muttrc = os.path.join(self.sandbox.home, "muttrc")
        with open(muttrc, "w") as f:
            f.write('set sendmail="%s -oem -oi"\nset from="%s"\nset use_from=yes\nset copy=no\n'
                    'set charset=utf-8\nset send_charset=utf-8\n' % (SENDMAIL, SENDER))
        attachment = os.path.join(self.sandbox.home, "data.csv")
        with open(attachment, "w") as f:
            f.write("a,b\n1,2\n")
        got = self.run_client(["neomutt", "-n", "-F", muttrc, "-s", "Weekly numbers", "-a", attachment, "--",
                               "bob@example.org"], b"The numbers are attached.\n")
        self.assertEqual(got.rcpt_tos, ["bob@example.org"])
        message = got.message()
        self.assertEqual(message["Subject"], "Weekly numbers")
        parts = [part for part in message.walk() if not part.is_multipart()]
        self.assertEqual(parts[0].get_content(), "The numbers are attached.\r\n")
        self.assertEqual(parts[1].get_filename(), "data.csv")
        self.assertEqual(parts[1].get_payload(decode=True).replace(b"\r\n", b"\n"), b"a,b\n1,2\n")


if __name__ == "__main__":
    unittest.main()
