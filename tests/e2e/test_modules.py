"""The libraries only some runs need (OpenSSL, libcurl, libidn2) are loaded on first use, the first two from
modules: a plain send maps none of them, a TLS send loads the TLS module, a domain beyond ASCII loads libidn2, a module others could change or that is missing is
refused with a clear error, and the TLS context made when the settings are checked is the one the session
uses."""
import glob
import logging
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import unittest

from certificates import TestPki
from smtpserver import SmtpServer, tls_context
from test_delivery import POSTRIX, RECIPIENT, Settings

BUILD = os.path.dirname(POSTRIX)
MODULES = ("postrix-tls.so", "postrix-https.so")
LIBRARIES = ("libssl.so", "libcrypto.so", "libcurl", "libidn2", "libunistring")
CONFIG = 78


def run(program, config, env=None, recipient=RECIPIENT):
    return subprocess.run([program, config, recipient, "greeting"], capture_output=True, text=True, timeout=120,
                          env=env)


def run_watching_libraries(program, config, recipient=RECIPIENT):
    """Runs the program with the dynamic linker telling every library it looks for; gives the run and that log."""
    with tempfile.TemporaryDirectory() as directory:
        log = os.path.join(directory, "ld")
        done = run(program, config, env=dict(os.environ, LD_DEBUG="libs", LD_DEBUG_OUTPUT=log), recipient=recipient)
        text = ""
        for path in glob.glob(log + ".*"):
            with open(path) as f:
                text += f.read()
    return done, text


class StarttlsPeer:
    """An SMTP server on loopback that, when asked for STARTTLS, first writes `replacement` over `ca_file` and
    only then answers 220 and starts TLS with `context`; then takes one message as any server would."""

    def __init__(self, context, ca_file, replacement):
        self.context, self.ca_file, self.replacement = context, ca_file, replacement
        self.data = None
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)

    def _serve(self):
        connection, _ = self.listener.accept()
        connection.settimeout(30)
        reader = connection.makefile("rb")
        connection.sendall(b"220 peer.test ESMTP\r\n")
        while True:
            line = reader.readline()
            if not line:
                return
            verb = line.split(b" ", 1)[0].strip().upper()
            if verb == b"EHLO":
                connection.sendall(b"250-peer.test\r\n250 STARTTLS\r\n")
            elif verb == b"STARTTLS":
                with open(self.ca_file, "wb") as f:
                    f.write(self.replacement)
                connection.sendall(b"220 go ahead\r\n")
                connection = self.context.wrap_socket(connection, server_side=True)
                reader = connection.makefile("rb")
            elif verb in (b"MAIL", b"RCPT"):
                connection.sendall(b"250 ok\r\n")
            elif verb == b"DATA":
                connection.sendall(b"354 go on\r\n")
                data = b""
                while not data.endswith(b"\r\n.\r\n"):
                    piece = reader.readline()
                    if not piece:
                        return
                    data += piece
                self.data = data
                connection.sendall(b"250 queued\r\n")
            elif verb == b"QUIT":
                connection.sendall(b"221 bye\r\n")
                connection.close()
                return
            else:
                connection.sendall(b"500 what?\r\n")

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.listener.close()
        self.thread.join(30)


class Modules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        logging.getLogger("mail.log").setLevel(logging.CRITICAL)
        cls.directory = tempfile.TemporaryDirectory()
        cls.pki = TestPki(cls.directory.name)

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    def tls_settings(self, port, **values):
        settings = {"port": port, "server": "localhost", "tls": "starttls", "tls_ca_file": self.pki.ca_file}
        settings.update(values)
        return Settings(**settings)

    def test_the_program_needs_none_of_the_libraries(self):
        needed = subprocess.run(["readelf", "-d", POSTRIX], capture_output=True, text=True, check=True).stdout
        for library in LIBRARIES:
            self.assertNotIn(library, needed)
        for module in MODULES:
            self.assertTrue(os.path.exists(os.path.join(BUILD, module)), module)

    def test_a_plain_send_maps_no_tls_library_and_a_tls_send_loads_the_module(self):
        with SmtpServer() as server, Settings(port=server.port) as config:
            done, libraries = run_watching_libraries(POSTRIX, config)
            self.assertEqual(done.returncode, 0, done.stderr)
            server.wait_message()
        self.assertIn("libc.so", libraries)  # the log does show what is loaded
        for library in LIBRARIES:
            self.assertNotIn(library, libraries)
        with SmtpServer(starttls=tls_context(*self.pki.server("good"))) as server, \
                self.tls_settings(server.port) as config:
            done, libraries = run_watching_libraries(POSTRIX, config)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertTrue(server.wait_message().tls)
        self.assertIn("libssl.so", libraries)
        self.assertNotIn("libcurl", libraries)

    def test_a_domain_beyond_ascii_loads_libidn2_and_goes_as_its_a_label(self):
        with SmtpServer() as server, Settings(port=server.port) as config:
            done, libraries = run_watching_libraries(POSTRIX, config, recipient="bob@bücher.example")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(server.wait_message().rcpt_tos, ["bob@xn--bcher-kva.example"])
        self.assertIn("libidn2", libraries)
        self.assertNotIn("libssl.so", libraries)

    def test_a_module_others_could_change_or_a_missing_one_is_refused(self):
        with tempfile.TemporaryDirectory() as place:
            program = os.path.join(place, "postrix")
            shutil.copy(POSTRIX, program)
            module = os.path.join(place, "postrix-tls.so")
            with SmtpServer() as server, Settings(port=server.port) as config:
                self.assertEqual(run(program, config).returncode, 0, "a plain send needs no module")
            # A link beside the program to a module in a directory anyone may write: the file it leads to
            # could be swapped.
            elsewhere = os.path.join(place, "open")
            os.mkdir(elsewhere)
            os.chmod(elsewhere, 0o777)
            cases = [
                (None, "cannot open the module"),
                (0o664, "can be written by others (mode 0664); run: chmod go-w " + module),
                ("link", "its directory %s can be written by others (mode 0777)" % elsewhere),
                (0o644, None),
            ]
            for mode, error in cases:
                with self.subTest(mode=mode):
                    if os.path.lexists(module):
                        os.remove(module)
                    if mode == "link":
                        shutil.copy(os.path.join(BUILD, "postrix-tls.so"), elsewhere)
                        os.symlink(os.path.join(elsewhere, "postrix-tls.so"), module)
                    elif mode is not None:
                        shutil.copy(os.path.join(BUILD, "postrix-tls.so"), module)
                        os.chmod(module, mode)
                    with SmtpServer(starttls=tls_context(*self.pki.server("good"))) as server, \
                            self.tls_settings(server.port) as config:
                        done = run(program, config)
                        if error is None:
                            self.assertEqual(done.returncode, 0, done.stderr)
                            self.assertTrue(server.wait_message().tls)
                        else:
                            self.assertEqual(done.returncode, CONFIG, done.stderr)
                            self.assertIn("cannot use TLS", done.stderr)
                            self.assertIn("postrix-tls.so", done.stderr)
                            self.assertIn(error, done.stderr)
                            self.assertEqual(server.messages, [])

    def test_the_context_that_checked_the_settings_is_the_one_the_session_uses(self):
        # The CA file is replaced by one that does not trust the server after the settings were checked,
        # before TLS starts: a session that read it again would refuse the server.
        with open(self.pki.server("self_signed")[0], "rb") as f:
            untrusting = f.read()
        with tempfile.TemporaryDirectory() as place:
            ca_file = os.path.join(place, "ca.pem")
            shutil.copy(self.pki.ca_file, ca_file)
            with StarttlsPeer(tls_context(*self.pki.server("good")), ca_file, untrusting) as peer, \
                    self.tls_settings(peer.port, tls_ca_file=ca_file) as config:
                done = run(POSTRIX, config)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIsNotNone(peer.data)
            with open(ca_file, "rb") as f:
                self.assertEqual(f.read(), untrusting)


if __name__ == "__main__":
    unittest.main()
