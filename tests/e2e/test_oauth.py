"""OAuth2 built in: `postrix --login` by the device flow and by the browser flow with PKCE against a fake
authorization server (authserver.py, HTTPS with the test CA), then sends through an SMTP test server that accepts
only the current access token; refresh on expiry, rotation kept, a stale token refused and renewed, a revoked
refresh token, two sends sharing one token file, a token file others can read; and no token, code or client
secret in anything postrix printed."""
import fcntl
import os
import socket
import stat
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
import ssl

from authserver import AuthServer
from smtpserver import SmtpServer, tls_context
from test_delivery import POSTRIX, RECIPIENT, SUBJECT, TEXT, Settings, text_of, words
from test_tls import TlsTestCase

USER = "tim@example.com"
CLIENT_SECRET = "client-Secret-42"
NOPERM = 77
TEMPFAIL = 75
CONFIG = 78


class OAuthTestCase(TlsTestCase):
    def setUp(self):
        self.smtp = SmtpServer(starttls=tls_context(*self.pki.server("good")), accounts={USER: "no token yet"},
                               mechanisms=["PLAIN", "XOAUTH2", "OAUTHBEARER"])
        self.smtp.start()
        self.addCleanup(self.smtp.stop)
        self.auth = AuthServer(*self.pki.server("good"), on_access_token=self._accept)
        self.auth.__enter__()
        self.addCleanup(self.auth.__exit__)
        self.home = tempfile.TemporaryDirectory()
        self.addCleanup(self.home.cleanup)
        self.token_file = os.path.join(self.home.name, "state", "postrix", "options.tokens")
        self.outputs = []

    def _accept(self, token):
        """The SMTP server takes only the access token issued last."""
        self.smtp.accounts[USER] = token

    def settings(self, device=False, **extra):
        values = {"server": "localhost", "port": self.smtp.port, "tls": "starttls", "tls_ca_file": self.pki.ca_file,
                  "user": USER, "oauth2_provider": "custom", "oauth2_client_id": self.auth.client_id,
                  "oauth2_client_secret": CLIENT_SECRET, "oauth2_scope": "https://mail.example/ offline",
                  "oauth2_token_url": self.auth.base + "/token",
                  "oauth2_authorize_url": self.auth.base + "/authorize",
                  "oauth2_ca_file": self.pki.ca_file}
        if device:
            values["oauth2_device_url"] = self.auth.base + "/device"
        values.update(extra)
        config = Settings(**values)
        path = config.__enter__()
        self.addCleanup(config.__exit__)
        os.chmod(path, 0o600)
        return path

    def env(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["HOME"] = self.home.name
        env["XDG_STATE_HOME"] = os.path.join(self.home.name, "state")
        return env

    def run_postrix(self, *arguments, env_extra=None):
        done = subprocess.run([POSTRIX] + list(arguments), capture_output=True, text=True, timeout=120,
                              env=dict(self.env(), **(env_extra or {})))
        self.outputs.append(done.stdout + done.stderr)
        return done

    def send(self, config):
        return self.run_postrix("--verbose", config, RECIPIENT, "greeting")

    def browse(self, url):
        """A browser at `url`, following the redirect to 127.0.0.1: (final URL, page, HTTP status)."""
        context = ssl.create_default_context(cafile=self.pki.ca_file)
        opener = urllib.request.build_opener(urllib.request.HTTPSHandler(context=context))
        try:
            with opener.open(url, timeout=30) as response:
                return response.geturl(), response.read().decode(), response.status
        except urllib.error.HTTPError as error:
            return error.geturl(), error.read().decode(), error.code

    def login_by_browser(self, config, browse=True, spare_connection=False, before=None):
        """postrix --login, with a scripted browser that follows the printed URL to the loopback redirect.
        `before(url, port)`, when given, runs first, with the URL and the port of the redirect."""
        process = subprocess.Popen([POSTRIX, "--login", config], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True, env=self.env())
        lines = []
        page = None
        for line in process.stdout:
            lines.append(line)
            if line.startswith("https://") and browse:
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(line.strip()).query)
                port = urllib.parse.urlsplit(query["redirect_uri"][0]).port
                if spare_connection:  # as browsers open one ahead, and send nothing on it
                    spare = socket.create_connection(("127.0.0.1", port))
                    self.addCleanup(spare.close)
                if before:
                    before(line.strip(), port)
                page = self.browse(line.strip())
                break
        out, err = process.communicate(timeout=60)
        done = subprocess.CompletedProcess(process.args, process.returncode, "".join(lines) + out, err)
        self.outputs.append(done.stdout + done.stderr)
        return done, page

    def tokens(self):
        values = {}
        with open(self.token_file) as f:
            for line in f:
                if "=" in line and not line.startswith("#"):
                    key, value = line.rstrip("\n").split("=", 1)
                    values[key] = value
        return values

    def write_tokens(self, refresh, access="at-old", expires_at=0, mode=0o600):
        os.makedirs(os.path.dirname(self.token_file), exist_ok=True)
        with open(self.token_file, "w") as f:
            f.write("refresh_token=%s\naccess_token=%s\nexpires_at=%d\n" % (refresh, access, expires_at))
        os.chmod(self.token_file, mode)

    def assertDelivered(self, done, index=0):
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, "Message sent.\n")
        message = self.smtp.wait_message(index).message()
        self.assertEqual(message["Subject"], SUBJECT)
        self.assertEqual(message["To"], RECIPIENT)

    def tearDown(self):
        # No secret in anything postrix printed: tokens, codes, device codes, the client secret, and their
        # base64 forms as they went on the wire.
        import base64
        forms = [CLIENT_SECRET] + list(self.auth.issued)
        for token in self.auth.issued:
            forms.append(base64.b64encode(("user=%s\x01auth=Bearer %s\x01\x01" % (USER, token)).encode()).decode())
            forms.append(base64.b64encode(("n,a=%s,\x01host=localhost\x01port=%d\x01auth=Bearer %s\x01\x01"
                                           % (USER, self.smtp.port, token)).encode()).decode())
        for output in self.outputs:
            for form in forms:
                self.assertNotIn(form, output)


class Login(OAuthTestCase):
    def test_browser_login_with_pkce_then_send(self):
        config = self.settings()
        done, page = self.login_by_browser(config)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("Logged in.", done.stdout)
        self.assertTrue(page[0].startswith("http://127.0.0.1:"), page)
        self.assertIn("Logged in", page[1])
        self.assertEqual(stat.S_IMODE(os.stat(self.token_file).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(self.token_file)).st_mode), 0o700)
        tokens = self.tokens()
        self.assertIn(tokens["refresh_token"], self.auth.refresh_tokens)
        self.assertEqual(tokens["access_token"], self.auth.access_token)
        form = dict(self.auth.requests)["/token"]
        self.assertEqual(form["grant_type"], "authorization_code")
        self.assertEqual(form["client_secret"], CLIENT_SECRET)

        sent = self.send(config)
        self.assertDelivered(sent)
        self.assertEqual(self.auth.refreshes, 0)  # the access token was still good
        self.assertEqual(self.smtp.logins, [("OAUTHBEARER", USER, True)])
        self.assertIn("(hidden)", sent.stderr)

    def test_browser_login_past_a_spare_connection(self):
        done, page = self.login_by_browser(self.settings(), spare_connection=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("Logged in", page[1])
        self.assertIn(self.tokens()["refresh_token"], self.auth.refresh_tokens)

    def test_browser_login_past_idle_connections(self):
        """Connections that send nothing are served beside the redirect, not one after the other."""
        def idle(url, port):
            for _ in range(8):
                self.addCleanup(socket.create_connection(("127.0.0.1", port)).close)

        started = time.monotonic()
        done, page = self.login_by_browser(self.settings(), before=idle)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(page[2], 200)
        self.assertIn("Logged in", page[1])
        self.assertLess(time.monotonic() - started, 15)
        self.assertIn(self.tokens()["refresh_token"], self.auth.refresh_tokens)

    def test_browser_login_past_requests_that_are_not_its_redirect(self):
        """Anyone on the machine can reach the loopback port: a request without this login's state, or
        without a code, is answered 404 and the login waits on, for the redirect that belongs to it."""
        forged = ["/?code=forged&state=wrong", "/?error=access_denied&state=wrong", "/?code=forged", "/?state=",
                  "/?error=access_denied"]

        def strangers(url, port):
            for target in forged:
                with socket.create_connection(("127.0.0.1", port)) as connection:
                    connection.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % target).encode())
                    answer = connection.makefile("rb").readline().decode()
                    self.assertTrue(answer.startswith("HTTP/1.1 404 "), (target, answer))
            # A redirect with another login's state, as the server sends it.
            self.auth.tamper_state = True
            self.assertEqual(self.browse(url)[2], 404)
            self.auth.tamper_state = False

        done, page = self.login_by_browser(self.settings(), before=strangers)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(page[2], 200)
        self.assertIn("Logged in", page[1])
        self.assertIn(self.tokens()["refresh_token"], self.auth.refresh_tokens)

    def test_browser_login_refused(self):
        self.auth.authorize_error = "access_denied"
        done, page = self.login_by_browser(self.settings())
        self.assertEqual(done.returncode, NOPERM, done.stderr)
        self.assertIn("Login failed.", done.stdout)
        self.assertIn("access_denied: The user said no.", done.stderr)
        self.assertIn("got no authorization", page[1])
        self.assertFalse(os.path.exists(self.token_file))

    def test_login_keeps_its_secrets_out_of_core_files(self):
        """SIGQUIT while --login waits for the browser, the client secret in memory: no core file, however high
        the limit the caller set."""
        import signal
        config = self.settings()
        with tempfile.TemporaryDirectory() as directory:
            child = subprocess.Popen(["sh", "-c", 'ulimit -c unlimited; exec "$0" "$@"', POSTRIX, "--login", config],
                                     cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                     env=self.env())
            try:
                self.assertTrue(any(line.startswith("https://") for line in child.stdout), "no address printed")
                # The client secret is held now: the login waits for the browser.
                with open("/proc/%d/limits" % child.pid) as limits:
                    line = next(l for l in limits if l.startswith("Max core file size"))
                self.assertEqual(line.split()[4:6], ["0", "0"], line)
                child.send_signal(signal.SIGQUIT)
                _, status = os.waitpid(child.pid, 0)
                child.returncode = -1
            finally:
                if child.returncode is None:
                    child.kill()
                    child.wait()
                child.stdout.close()
            self.assertTrue(os.WIFSIGNALED(status))
            self.assertFalse(os.WCOREDUMP(status), "a core file was written")
            for name in os.listdir(directory):
                with open(os.path.join(directory, name), "rb") as written:
                    self.assertNotIn(CLIENT_SECRET.encode(), written.read(), name)

    def test_device_login_with_pending_and_slow_down_then_send(self):
        self.auth.device_script = ["authorization_pending", "slow_down", "ok"]
        config = self.settings(device=True)
        started = time.monotonic()
        done = self.run_postrix("--login", config)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("enter the code WDJB-MJHT", done.stdout)
        self.assertIn(self.auth.base + "/verify", done.stdout)
        self.assertEqual(self.auth.polls, ["authorization_pending", "slow_down", "ok"])
        # Intervals of 1 s, 1 s, then 1 + 5 s after slow_down (RFC 8628 section 3.5).
        self.assertGreaterEqual(time.monotonic() - started, 8)
        self.assertEqual(self.tokens()["access_token"], self.auth.access_token)
        self.assertDelivered(self.send(config))

    def test_device_login_refusals(self):
        for answer in ("access_denied", "expired_token"):
            with self.subTest(answer):
                self.auth.device_script = ["authorization_pending", answer]
                done = self.run_postrix("--login", self.settings(device=True))
                self.assertEqual(done.returncode, NOPERM, done.stderr)
                self.assertIn(answer + ": Device flow: " + answer, done.stderr)
                self.assertFalse(os.path.exists(self.token_file))

    def test_login_without_oauth_settings(self):
        with Settings() as config:
            done = self.run_postrix("--login", config)
        self.assertEqual(done.returncode, CONFIG)
        self.assertIn("has no oauth2_* keys", done.stderr)
        done = self.run_postrix("--login", "a.ini", "b@example.org")
        self.assertEqual(done.returncode, 64, done.stderr)
        self.assertIn("--login takes at most one argument, the settings file", done.stderr)
        # Without a file, the settings are looked for where a send looks for them: here, nowhere.
        done = self.run_postrix("--login")
        self.assertEqual(done.returncode, CONFIG, done.stderr)
        self.assertIn("postrix.ini", done.stderr)

    def test_account_login_then_send_with_the_found_settings(self):
        """--login --account=NAME with the settings found in XDG_CONFIG_HOME: the account's own oauth2_* keys,
        its own token file, and a send with the same account uses them."""
        self.auth.device_script = ["ok"]
        values = {"server": "localhost", "port": self.smtp.port, "tls": "starttls", "tls_ca_file": self.pki.ca_file,
                  "from": "sender@example.com", "subject": SUBJECT, "greeting": "Hello"}
        work = {"user": USER, "oauth2_provider": "custom", "oauth2_client_id": self.auth.client_id,
                "oauth2_client_secret": CLIENT_SECRET, "oauth2_scope": "https://mail.example/ offline",
                "oauth2_token_url": self.auth.base + "/token", "oauth2_device_url": self.auth.base + "/device",
                "oauth2_ca_file": self.pki.ca_file}
        folder = os.path.join(self.home.name, "config", "postrix")
        os.makedirs(folder, mode=0o700)
        path = os.path.join(folder, "postrix.ini")
        with open(path, "w") as f:
            f.write("[options]\n" + "".join("%s=%s\n" % item for item in values.items()))
            f.write("[work]\n" + "".join("%s=%s\n" % item for item in work.items()))
        os.chmod(path, 0o644)
        refused = self.run_postrix("--login", "--account=work", env_extra={"XDG_CONFIG_HOME": self.home.name +
                                                                           "/config"})
        self.assertEqual(refused.returncode, CONFIG, refused.stderr)
        self.assertIn("holds an OAuth2 client secret but can be read by others", refused.stderr)
        os.chmod(path, 0o600)
        env = {"XDG_CONFIG_HOME": os.path.join(self.home.name, "config")}
        done = self.run_postrix("--login", "--account=work", env_extra=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        token_file = os.path.join(self.home.name, "state", "postrix", "work.tokens")
        self.assertIn(token_file, done.stdout)
        self.assertTrue(os.path.exists(token_file))
        self.assertFalse(os.path.exists(self.token_file))
        sent = self.run_postrix("--account=work", RECIPIENT, "greeting", env_extra=env)
        self.assertDelivered(sent)


class Send(OAuthTestCase):
    def test_expired_access_token_refreshed_and_rotation_kept(self):
        old = self.auth.issue_refresh_token()
        self.write_tokens(old, expires_at=int(time.time()) + 30)  # under a minute left: refreshed
        config = self.settings()
        done = self.send(config)
        self.assertDelivered(done)
        self.assertEqual(self.auth.refreshes, 1)
        tokens = self.tokens()
        self.assertNotEqual(tokens["refresh_token"], old)
        self.assertIn(tokens["refresh_token"], self.auth.refresh_tokens)
        self.assertNotIn(old, self.auth.refresh_tokens)
        self.assertEqual(tokens["access_token"], self.auth.access_token)
        self.assertAlmostEqual(int(tokens["expires_at"]), time.time() + 3600, delta=60)
        self.assertEqual(stat.S_IMODE(os.stat(self.token_file).st_mode), 0o600)
        # The next run uses the kept token as it is.
        self.assertDelivered(self.send(config), index=1)
        self.assertEqual(self.auth.refreshes, 1)

    def test_refresh_without_rotation_keeps_the_refresh_token(self):
        self.auth.rotate = False
        old = self.auth.issue_refresh_token()
        self.write_tokens(old)
        self.assertDelivered(self.send(self.settings()))
        self.assertEqual(self.tokens()["refresh_token"], old)
        self.assertEqual(self.tokens()["access_token"], self.auth.access_token)

    def test_authorization_server_certificate_is_verified(self):
        self.write_tokens(self.auth.issue_refresh_token())
        done = self.send(self.settings(oauth2_ca_file=None))  # the test CA is not among the system's
        self.assertEqual(done.returncode, TEMPFAIL, done.stderr)
        self.assertIn("cannot refresh the OAuth2 access token", done.stderr)
        self.assertIn("certificate", done.stderr)
        self.assertEqual(self.auth.refreshes, 0)
        self.assertEqual(self.smtp.messages, [])

    def test_stale_token_refused_by_the_server_refreshed_once_and_sent_in_a_new_session(self):
        self.write_tokens(self.auth.issue_refresh_token(), access="at-revoked", expires_at=int(time.time()) + 3000)
        done = self.send(self.settings())
        self.assertDelivered(done)
        self.assertEqual(self.auth.refreshes, 1)
        self.assertEqual([accepted for _, _, accepted in self.smtp.logins], [False, True])
        self.assertIn("refreshing it and connecting again", done.stderr)
        # The new session sends the message the first one would have: its text is not spent.
        self.assertEqual(words(text_of(self.smtp.wait_message(0).message())), words(TEXT))

    def test_stale_token_retry_sends_the_text_file_and_attachment_whole(self):
        self.write_tokens(self.auth.issue_refresh_token(), access="at-revoked", expires_at=int(time.time()) + 3000)
        text = "Gr\u00fc\u00dfe from the nightly job.\nSecond line.\n"
        text_path = os.path.join(self.home.name, "text.txt")
        with open(text_path, "w", encoding="utf-8") as f:
            f.write(text)
        data = os.urandom(70000)
        attachment = os.path.join(self.home.name, "report.bin")
        with open(attachment, "wb") as f:
            f.write(data)
        done = self.run_postrix("--text-file", text_path, "-a", attachment, self.settings(), RECIPIENT, "greeting")
        self.assertDelivered(done)
        self.assertEqual([accepted for _, _, accepted in self.smtp.logins], [False, True])
        message = self.smtp.wait_message(0).message()
        self.assertEqual(text_of(message).replace("\r\n", "\n"), text)
        parts = [part for part in message.walk() if part.get_filename() == "report.bin"]
        self.assertEqual([part.get_payload(decode=True) for part in parts], [data])

    def test_revoked_refresh_token(self):
        self.write_tokens("rt-revoked")
        done = self.send(self.settings())
        self.assertEqual(done.returncode, NOPERM, done.stderr)
        self.assertEqual(done.stdout, "Error sending message.\n")
        self.assertIn("invalid_grant: Token has been expired or revoked.", done.stderr)
        self.assertIn("run: postrix --login ", done.stderr)
        self.assertEqual(self.smtp.messages, [])

    def test_client_refused(self):
        self.write_tokens(self.auth.issue_refresh_token())
        done = self.send(self.settings(oauth2_client_secret="wrong-secret"))
        self.assertEqual(done.returncode, NOPERM, done.stderr)
        self.assertIn("invalid_client: Unknown client or wrong secret.", done.stderr)
        self.assertIn("check oauth2_client_id and the client secret", done.stderr)
        self.assertNotIn("wrong-secret", done.stderr)
        done = self.run_postrix("--login", self.settings(device=True, oauth2_client_secret="wrong-secret"))
        self.assertEqual(done.returncode, NOPERM, done.stderr)
        self.assertIn("invalid_client", done.stderr)

    def test_no_login_yet(self):
        done = self.send(self.settings())
        self.assertEqual(done.returncode, NOPERM, done.stderr)
        self.assertIn("run: postrix --login ", done.stderr)

    def test_token_file_others_may_read_or_change(self):
        for mode, phrase in ((0o644, "can be read by others (mode 0644)"),
                             (0o622, "can be changed by others (mode 0622)")):
            with self.subTest(mode=oct(mode)):
                self.write_tokens(self.auth.issue_refresh_token(), mode=mode)
                done = self.send(self.settings())
                self.assertEqual(done.returncode, CONFIG, done.stderr)
                self.assertIn(phrase, done.stderr)
                self.assertEqual(self.auth.refreshes, 0)

    def test_token_file_lock_never_given_back(self):
        """Another process holds "<token file>.lock" for good: the send gives up with a temporary error."""
        self.write_tokens(self.auth.issue_refresh_token())
        lock = os.open(self.token_file + ".lock", os.O_RDWR | os.O_CREAT, 0o600)
        self.addCleanup(os.close, lock)
        fcntl.flock(lock, fcntl.LOCK_EX)
        started = time.monotonic()
        done = subprocess.run([POSTRIX, self.settings(timeout=1), RECIPIENT, "greeting"], capture_output=True,
                              text=True, timeout=60, env=self.env())
        self.outputs.append(done.stdout + done.stderr)
        self.assertEqual(done.returncode, TEMPFAIL, done.stderr)
        self.assertIn(".lock is held by another run", done.stderr)
        self.assertLess(time.monotonic() - started, 30)
        self.assertEqual(self.auth.refreshes, 0)

    def test_refresh_reply_with_a_line_break_in_a_token_refused(self):
        """A refresh token with a line break would add its own access_token and expires_at lines to the file."""
        self.auth.refresh_suffix = "\naccess_token=at-injected\nexpires_at=9999999999"
        self.write_tokens(self.auth.issue_refresh_token())
        with open(self.token_file) as f:
            before = f.read()
        done = self.send(self.settings())
        self.assertEqual(done.returncode, TEMPFAIL, done.stderr)
        self.assertIn("\"refresh_token\" is not a token", done.stderr)
        with open(self.token_file) as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(self.smtp.messages, [])

    def test_authorization_server_certificate_or_suites_refused(self):
        """The SMTP side's rules hold for the authorization server too: the name in a subject alternative
        name (a common name is not looked at), and TLS 1.2 only with ECDHE and an AEAD cipher."""
        cases = [("cn_only", None, "hostname mismatch"),
                 ("good", "ECDHE-ECDSA-AES128-SHA", "handshake failure"),
                 ("good", "ECDHE-ECDSA-AES256-SHA384", "handshake failure"),
                 ("good", "ECDHE-ECDSA-AES128-GCM-SHA256", None)]  # TLS 1.2 done right: the refresh is made
        for label, ciphers, phrase in cases:
            with self.subTest(label=label, ciphers=ciphers):
                with AuthServer(*self.pki.server(label), ciphers=ciphers) as other:
                    self.write_tokens(other.issue_refresh_token())
                    done = self.send(self.settings(oauth2_token_url=other.base + "/token"))
                    if phrase is None:
                        self.assertGreaterEqual(other.refreshes, 1, done.stderr)
                        self.assertNotIn("cannot refresh", done.stderr)
                        continue
                    self.assertEqual(done.returncode, TEMPFAIL, done.stderr)
                    self.assertIn("cannot refresh the OAuth2 access token", done.stderr)
                    self.assertIn(phrase, done.stderr)
                    self.assertEqual(other.refreshes, 0)
                    self.assertEqual(self.smtp.messages, [])

    def test_two_sends_at_once_share_one_refresh(self):
        self.write_tokens(self.auth.issue_refresh_token())
        config = self.settings()
        results = [None, None]

        def run(i):
            results[i] = self.send(config)

        threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for done in results:
            self.assertEqual(done.returncode, 0, done.stderr)
        self.smtp.wait_message(1)
        self.assertEqual(self.auth.refreshes, 1)
        self.assertIn(self.tokens()["refresh_token"], self.auth.refresh_tokens)

    def test_settings_refused(self):
        cases = [
            ({"oauth2_provider": "yahoo"}, "must be google, microsoft or custom"),
            ({"oauth2_client_id": None}, "\"oauth2_client_id\" is missing"),
            ({"oauth2_token_url": "http://localhost/token"}, "must be an https:// URL"),
            ({"password": "pw"}, "do not go with the oauth2_* keys"),
            ({"auth": "plain"}, "must be auto, xoauth2 or oauthbearer"),
            ({"oauth2_client_secret_command": "echo x"}, "not both"),
        ]
        for extra, phrase in cases:
            with self.subTest(extra):
                done = self.send(self.settings(**extra))
                self.assertEqual(done.returncode, CONFIG, done.stderr)
                self.assertIn(phrase, done.stderr)
        config = self.settings()
        os.chmod(config, 0o644)
        done = self.send(config)
        self.assertEqual(done.returncode, CONFIG)
        self.assertIn("holds an OAuth2 client secret but can be read by others", done.stderr)
        # Whoever may add a certificate to the CA file can pose as the authorization server: the file is refused,
        # by --login as by a send, with the fix named.
        shared_ca = os.path.join(self.home.name, "ca.pem")
        with open(self.pki.ca_file, "rb") as source, open(shared_ca, "wb") as copy:
            copy.write(source.read())
        os.chmod(shared_ca, 0o664)
        config = self.settings(device=True, oauth2_ca_file=shared_ca)
        for done in (self.send(config), self.run_postrix("--login", config)):
            self.assertEqual(done.returncode, CONFIG, done.stderr)
            self.assertIn('"oauth2_ca_file": %s holds the certificates trusted to vouch for a server but can be '
                          'written by others (mode 0664); run: chmod go-w %s' % (shared_ca, shared_ca), done.stderr)
        self.assertEqual(self.auth.issued, [])


if __name__ == "__main__":
    unittest.main()
