"""Internationalised addresses (RFC 6531, RFC 6532) sent by the built binary to aiosmtpd with SMTPUTF8 on and
off: with it, the addresses go as UTF-8 in the envelope and the header; without it, a UTF-8 domain goes as its
A-label and a UTF-8 local part is refused before MAIL (exit 69). The header is read back with Python's email
package."""
import email
import email.policy
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from smtpserver import SmtpServer  # noqa: E402
from test_delivery import POSTRIX, Settings, run_postrix  # noqa: E402

UTF8_DOMAIN = "bücher.example"
A_LABEL = "xn--bcher-kva.example"
UTF8_LOCAL = "jörg@example.org"


def utf8_message(got):
    """The message as RFC 6532 has it: UTF-8 text throughout (the bytes parser would take it for ASCII)."""
    return email.message_from_string(got.data.decode("utf-8"), policy=email.policy.SMTPUTF8)


def addresses(message, field):
    return [address.addr_spec for address in message[field].addresses]


class InternationalAddresses(unittest.TestCase):
    def send(self, smtputf8, recipient, sender="Jörg Müller <me@%s>" % UTF8_DOMAIN, cc=None, extra=()):
        server = SmtpServer(smtputf8=smtputf8).start()
        self.addCleanup(server.stop)
        settings = Settings(port=server.port, **{"from": sender}, **({"cc": cc} if cc else {}))
        config = settings.__enter__()
        self.addCleanup(settings.__exit__)
        done = subprocess.run([POSTRIX, *extra, config, recipient, "greeting"], capture_output=True, text=True,
                              timeout=120)
        return server, done

    def test_with_smtputf8_addresses_go_as_utf8(self):
        server, done = self.send(True, "bob@" + UTF8_DOMAIN, cc="Zoë <%s>" % UTF8_LOCAL)
        self.assertEqual(done.returncode, 0, done.stderr)
        got = server.wait_message()
        self.assertIn("SMTPUTF8", got.mail_options)
        self.assertIn("BODY=8BITMIME", got.mail_options)
        self.assertEqual(got.mail_from, "me@" + UTF8_DOMAIN)
        self.assertEqual(got.rcpt_tos, ["bob@" + UTF8_DOMAIN, UTF8_LOCAL])
        message = utf8_message(got)
        self.assertEqual(addresses(message, "To"), ["bob@" + UTF8_DOMAIN])
        self.assertEqual(addresses(message, "Cc"), [UTF8_LOCAL])
        self.assertEqual(addresses(message, "From"), ["me@" + UTF8_DOMAIN])
        self.assertEqual(message["From"].addresses[0].display_name, "Jörg Müller")
        self.assertEqual(message["Cc"].addresses[0].display_name, "Zoë")
        # RFC 6532: raw UTF-8 in the addresses, display names still encoded words.
        header = got.data.split(b"\r\n\r\n", 1)[0]
        self.assertIn(("<bob@%s>" % UTF8_DOMAIN).encode(), header)
        self.assertNotIn("Müller".encode(), header)
        self.assertIn(b"=?utf-8?", header)

    def test_without_smtputf8_a_domain_goes_as_its_a_label(self):
        server, done = self.send(False, "bob@" + UTF8_DOMAIN, extra=["--verbose"])
        self.assertEqual(done.returncode, 0, done.stderr)
        got = server.wait_message()
        self.assertNotIn("SMTPUTF8", got.mail_options)
        self.assertEqual(got.mail_from, "me@" + A_LABEL)
        self.assertEqual(got.rcpt_tos, ["bob@" + A_LABEL])
        message = got.message()
        self.assertEqual(addresses(message, "To"), ["bob@" + A_LABEL])
        self.assertEqual(addresses(message, "From"), ["me@" + A_LABEL])
        self.assertEqual(message["From"].addresses[0].display_name, "Jörg Müller")
        got.data.decode("ascii")  # nothing beyond ASCII anywhere
        # The trace says what became of each address.
        self.assertIn("the server does not offer SMTPUTF8: bob@%s goes as bob@%s" % (UTF8_DOMAIN, A_LABEL),
                      done.stderr)

    def test_without_smtputf8_a_utf8_local_part_is_refused_before_mail(self):
        server, done = self.send(False, UTF8_LOCAL, sender="me@example.org")
        self.assertEqual(done.returncode, 69, done.stderr)
        self.assertEqual(done.stdout, "Error sending message.\n")
        self.assertIn('the recipient address "%s" has a local part beyond ASCII' % UTF8_LOCAL, done.stderr)
        server.wait_quit()
        self.assertNotIn("MAIL", server.commands)
        self.assertEqual(server.commands[0], "EHLO")
        self.assertEqual(server.messages, [])

    def test_with_smtputf8_a_utf8_local_part_goes(self):
        server, done = self.send(True, UTF8_LOCAL, sender="me@example.org")
        self.assertEqual(done.returncode, 0, done.stderr)
        got = server.wait_message()
        self.assertEqual(got.rcpt_tos, [UTF8_LOCAL])
        self.assertEqual(addresses(utf8_message(got), "To"), [UTF8_LOCAL])

    def test_a_domain_idna_refuses_is_named_before_connecting(self):
        with Settings(port=1) as config:
            done = run_postrix(config, recipient="bob@\u2665.example")
        self.assertEqual(done.returncode, 65, done.stderr)
        self.assertIn("IDNA 2008", done.stderr)


if __name__ == "__main__":
    unittest.main()
