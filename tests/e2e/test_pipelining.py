"""postrix over STARTTLS against aiosmtpd with PIPELINING (RFC 2920) offered and not offered, and with a
SIZE limit (RFC 1870): the message arrives as it was composed either way, the envelope goes ahead of its
replies only where the server allows it, and a message over the limit is refused before any of it is sent."""
import unittest

from smtpserver import SmtpServer
from test_delivery import RECIPIENT, SENDER, SUBJECT, TEXT, text_of, words
from test_tls import TlsTestCase

PERMANENT = 69  # EX_UNAVAILABLE


class Pipelining(TlsTestCase):
    def test_message_arrives_whole_with_and_without_pipelining(self):
        for pipelining in (True, False):
            with self.subTest(pipelining=pipelining), \
                    SmtpServer(starttls=self.context(), pipelining=pipelining) as server:
                done = self.deliver(server, tls="starttls")
                self.assertDelivered(done, server)
                got = server.messages[0]
                self.assertEqual((got.mail_from, got.rcpt_tos), (SENDER, [RECIPIENT]))
                self.assertEqual(got.message()["Subject"], SUBJECT)
                self.assertEqual(words(text_of(got.message())), words(TEXT))
                self.assertEqual(server.commands, ["EHLO", "EHLO", "MAIL", "RCPT", "DATA", "QUIT"])
                # MAIL and RCPT come with the rest of the envelope behind them only when pipelining is on.
                if pipelining:
                    self.assertEqual(server.ahead, ["MAIL", "RCPT"])
                else:
                    self.assertEqual(server.ahead, [])

    def test_size_limit_refuses_the_message_before_it_is_sent(self):
        with SmtpServer(starttls=self.context(), pipelining=True, size_limit=300) as server:
            done = self.deliver(server, tls="starttls")
            self.assertRefused(done, server, PERMANENT, "Message too large", "the server takes at most 300")
            self.assertTrue(server.wait_quit(), "no QUIT after the refusal")

    def test_size_within_the_limit_is_declared_and_accepted(self):
        with SmtpServer(starttls=self.context(), pipelining=True, size_limit=100000) as server:
            self.assertDelivered(self.deliver(server, tls="starttls"), server)
            # The message has no line that starts with a dot, so what the server keeps is all that was sent
            # before the final ".\r\n": exactly the size declared.
            got = server.messages[0]
            self.assertEqual(got.mail_options, ["SIZE=%d" % len(got.data)])


if __name__ == "__main__":
    unittest.main()
