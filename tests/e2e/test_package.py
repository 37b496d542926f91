"""Install and package: a Release build of the project installed into a temporary prefix, a program of another
project built against that install (with find_package, and with pkg-config) and run against a real SMTP
server on loopback, and the Debian package made by cpack, checked with dpkg-deb and run from a throwaway
root."""
import glob
import os
import subprocess
import tempfile
import unittest

from certificates import TestPki
from smtpserver import SmtpServer, tls_context
from test_delivery import RECIPIENT, Settings

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("POSTRIX_SOURCE_DIR", os.path.join(HERE, "..", ".."))
BUILD = os.environ.get("POSTRIX_BUILD_DIR", os.path.join(SOURCE, "build"))
CONSUMER = os.path.join(SOURCE, "tests", "package")
ATTACHMENT = bytes(range(256)) * 3 + b".\r\n.\r\n"


def run(command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, timeout=1200, **kwargs)
    if done.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s\n%s" % (" ".join(command), done.returncode, done.stdout[-4000:],
                                                         done.stderr[-4000:]))
    return done


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A build of its own: the test build carries sanitizers, which an installed library and a package
        # must not. Kept in the build tree, so that a second run only rebuilds what changed.
        cls.build = os.path.join(BUILD, "package-build")
        run(["cmake", "-S", SOURCE, "-B", cls.build, "-DCMAKE_BUILD_TYPE=Release", "-DPOSTRIX_TESTS=OFF",
             "-DPOSTRIX_SANITIZE=OFF", "-DCMAKE_INSTALL_PREFIX=/usr"])
        run(["cmake", "--build", cls.build, "-j2"])
        cls.work = tempfile.TemporaryDirectory()
        cls.prefix = os.path.join(cls.work.name, "prefix")
        run(["cmake", "--install", cls.build, "--prefix", cls.prefix])
        cls.attachment = os.path.join(cls.work.name, "data.bin")
        with open(cls.attachment, "wb") as f:
            f.write(ATTACHMENT)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def installed(self, pattern):
        found = glob.glob(os.path.join(self.prefix, pattern), recursive=True)
        self.assertEqual(len(found), 1, "%s: %s" % (pattern, found))
        return found[0]

    def test_install_puts_everything_in_place(self):
        for pattern in ("bin/postrix", "bin/postrix-sendmail", "lib*/**/postrix/postrix-tls.so",
                        "lib*/**/postrix/postrix-https.so", "share/man/man1/postrix.1.gz", "share/doc/postrix/examples/postrix.ini",
                        "include/postrix/smtp/client.h", "include/postrix/mail/mimemessage.h",
                        "include/postrix/net/transport.h", "lib*/**/libpostrix_smtp.a", "lib*/**/libpostrix_text.a",
                        "lib*/**/cmake/postrix/postrixConfig.cmake", "lib*/**/cmake/postrix/postrixConfigVersion.cmake",
                        "lib*/**/pkgconfig/postrix.pc"):
            self.installed(pattern)
        # The headers stand on their own: none reaches into the tests or outside the installed tree.
        headers = glob.glob(os.path.join(self.prefix, "include", "postrix", "**", "*.h"), recursive=True)
        for header in headers:
            with open(header) as f:
                for line in f:
                    if line.startswith("#include \""):
                        name = line.split('"')[1]
                        self.assertTrue(os.path.exists(os.path.join(self.prefix, "include", name)),
                                        "%s includes %s, which is not installed" % (header, name))
        done = run([os.path.join(self.prefix, "bin", "postrix"), "--version"])
        self.assertTrue(done.stdout.startswith("postrix "), done.stdout)
        # The sendmail form is the program under a second name; /usr/sbin/sendmail is postrix-mta's alone.
        self.assertEqual(os.readlink(os.path.join(self.prefix, "bin", "postrix-sendmail")), "postrix")
        self.assertFalse(os.path.lexists(os.path.join(self.prefix, "sbin", "sendmail")))
        # The manual page reads, with the version written in.
        page = run(["sh", "-c", 'zcat "$1" | mandoc -T lint -W warning', "sh",
                    self.installed("share/man/man1/postrix.1.gz")])
        self.assertEqual(page.stdout + page.stderr, "")

    def deliver_with(self, program):
        with SmtpServer() as server:
            done = subprocess.run([program, "127.0.0.1", str(server.port), self.attachment], capture_output=True,
                                  text=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            received = server.wait_message()
        self.assertEqual(received.mail_from, "consumer@example.com")
        self.assertEqual(received.rcpt_tos, ["ops@example.com", "bob@example.org"])
        message = received.message()
        self.assertEqual(message["Subject"], "From the installed library")
        self.assertEqual([(p.get_filename(), p.get_content()) for p in message.iter_attachments()],
                         [("data.bin", ATTACHMENT)])

    def send_over_tls(self, program):
        """The installed program sends over STARTTLS: it finds its TLS module where it was installed."""
        with tempfile.TemporaryDirectory() as directory:
            pki = TestPki(directory)
            with SmtpServer(starttls=tls_context(*pki.server("good"))) as server, \
                    Settings(port=server.port, server="localhost", tls="starttls", tls_ca_file=pki.ca_file) as config:
                done = subprocess.run([program, config, RECIPIENT, "greeting"], capture_output=True, text=True,
                                      timeout=120)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertTrue(server.wait_message().tls)

    def test_the_installed_program_sends_over_tls(self):
        self.send_over_tls(os.path.join(self.prefix, "bin", "postrix"))

    def test_find_package_builds_a_program_that_sends(self):
        consumer = os.path.join(self.work.name, "consumer-build")
        run(["cmake", "-S", CONSUMER, "-B", consumer, "-DCMAKE_PREFIX_PATH=" + self.prefix,
             "-DCMAKE_BUILD_TYPE=Release"])
        run(["cmake", "--build", consumer])
        self.deliver_with(os.path.join(consumer, "consumer"))

    def test_pkg_config_builds_a_program_that_sends(self):
        env = dict(os.environ, PKG_CONFIG_PATH=os.path.dirname(self.installed("lib*/**/pkgconfig/postrix.pc")))
        flags = run(["pkg-config", "--cflags", "--libs", "postrix"], env=env).stdout.split()
        program = os.path.join(self.work.name, "consumer-pc")
        run(["g++", "-std=c++20", os.path.join(CONSUMER, "consumer.cpp"), "-o", program] + flags)
        self.deliver_with(program)

    def test_debian_package_depends_on_its_libraries_and_runs(self):
        packages = os.path.join(self.work.name, "packages")
        run(["cpack", "-G", "DEB", "-B", packages], cwd=self.build)
        debs = glob.glob(os.path.join(packages, "*.deb"))
        self.assertEqual(len(debs), 1, debs)
        deb = debs[0]
        fields = {name: run(["dpkg-deb", "-f", deb, name]).stdout.strip() for name in ("Package", "Depends")}
        self.assertEqual(fields["Package"], "postrix")
        depends = [item.split()[0] for item in fields["Depends"].split(", ")]
        # Read off the program's shared libraries by dpkg-shlibdeps, not written by hand.
        for library in ("libc6", "libssl3", "libcurl4", "libidn2-0"):
            self.assertIn(library, depends)
        # The C++ runtime is linked in; the libraries with security updates of their own are not.
        self.assertNotIn("libstdc++6", depends)
        contents = run(["dpkg-deb", "-c", deb]).stdout
        for path in ("./usr/bin/postrix", "/postrix/postrix-tls.so", "/postrix/postrix-https.so",
                     "./usr/share/man/man1/postrix.1.gz",
                     "./usr/include/postrix/smtp/client.h", "postrixConfig.cmake", "postrix.pc", "libpostrix_smtp.a"):
            self.assertIn(path, contents)
        self.assertIn("./usr/bin/postrix-sendmail -> postrix", contents)
        self.assertNotIn("sbin", contents)
        root = os.path.join(self.work.name, "root")
        run(["dpkg-deb", "-x", deb, root])
        done = run([os.path.join(root, "usr", "bin", "postrix"), "--version"])
        self.assertEqual(done.stdout.splitlines()[0], "postrix " + self.version())
        self.assertTrue(done.stdout.splitlines()[1].startswith("OpenSSL 3"), done.stdout)
        self.send_over_tls(os.path.join(root, "usr", "bin", "postrix"))

    def test_mta_package_provides_sendmail(self):
        packages = os.path.join(self.work.name, "mta-packages")
        run(["cpack", "--config", "CPackMtaConfig.cmake", "-B", packages], cwd=self.build)
        debs = glob.glob(os.path.join(packages, "*.deb"))
        self.assertEqual(len(debs), 1, debs)
        fields = {name: run(["dpkg-deb", "-f", debs[0], name]).stdout.strip()
                  for name in ("Package", "Depends", "Provides", "Conflicts", "Replaces", "Architecture")}
        self.assertEqual(fields, {"Package": "postrix-mta", "Depends": "postrix (= %s)" % self.version(),
                                  "Provides": "mail-transport-agent", "Conflicts": "mail-transport-agent",
                                  "Replaces": "mail-transport-agent", "Architecture": "all"})
        contents = run(["dpkg-deb", "-c", debs[0]]).stdout
        self.assertIn("./usr/sbin/sendmail -> ../bin/postrix", contents)
        self.assertNotIn("./usr/bin/postrix\n", contents)

    def version(self):
        with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
            for line in f:
                if line.startswith("project(postrix VERSION "):
                    return line.split()[2]
        raise AssertionError("no version in CMakeLists.txt")


if __name__ == "__main__":
    unittest.main()
