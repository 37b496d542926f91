"""postrix against a real MTA: Debian's Postfix as a private instance in a network namespace of its own,
STARTTLS on port 587 and implicit TLS on port 465, each with a certificate made for the test and verified;
the messages read back from Postfix's queue as it received them."""
import os
import unittest
from email.header import decode_header, make_header

from test_delivery import (POSTRIX, RECIPIENT, SENDER, SUBJECT, PostfixTestCase, Settings,
                           beside_private_postfix, private_postfix_place)

HERE = os.path.dirname(os.path.abspath(__file__))


class Postfix(PostfixTestCase):

    def test_delivery_over_starttls_and_implicit_tls(self):
        with private_postfix_place() as (directory, pki, cert, key):
            # The key "tls" is absent from both: the port decides.
            with Settings(server="localhost", port=587, tls_ca_file=pki.ca_file) as on587, \
                    Settings(server="localhost", port=465, tls_ca_file=pki.ca_file) as on465:
                both = " ".join("'%s' '%s' '%s' greeting || exit $?;" % (POSTRIX, config, RECIPIENT)
                                for config in (on587, on465))
                result = beside_private_postfix(directory, cert, key, ["sh", "-c", both])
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

    def test_sendmail_form_with_cron_output_under_strict_8bitmime(self):
        """Cron's command line and UTF-8 output through postrix-sendmail: EHLO, STARTTLS, BODY=8BITMIME, so that
        a Postfix that refuses undeclared 8-bit data takes it."""
        sendmail = os.path.join(os.path.dirname(POSTRIX), "postrix-sendmail")
        cron_output = ("From: root (Cron Daemon)\nTo: root\nSubject: Cron <root@box> backup\nMIME-Version: 1.0\n"
                       "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n\n"
                       "sauvegarde termin\u00e9e\n").encode()
        with private_postfix_place() as (directory, pki, cert, key):
            message = os.path.join(directory, "cron.txt")
            with open(message, "wb") as f:
                f.write(cron_output)
            with Settings(server="localhost", port=587, tls_ca_file=pki.ca_file, default_domain="example.org",
                          from_header="always") as config:
                run = "'%s' -C '%s' -FCronDaemon -i -B8BITMIME -oem root < '%s'" % (sendmail, config, message)
                result = beside_private_postfix(directory, cert, key, ["sh", "-c", run], "--strict-8bitmime")
        self.assertEqual((result["returncode"], result["stdout"], result["stderr"]), (0, "", ""), result["log"])
        self.assertEqual(len(result["messages"]), 1, result["log"])
        held = result["messages"][0]
        self.assertIn("sender: " + SENDER, held)
        self.assertIn("recipient: root@example.org", held)
        self.assertIn("From: CronDaemon <%s>" % SENDER, held)
        self.assertNotIn("Cron Daemon", held)
        self.assertIn("sauvegarde termin\u00e9e", held)

    def test_sendmail_form_with_a_subject_beyond_ascii_under_strict_8bitmime(self):
        """What mail(1) writes for `mail -s "sauvegarde termin\u00e9e"`, and cron for a command beyond ASCII: Postfix
        offers SMTPUTF8 and still refuses 8-bit header data of a message sent without it, so the subject and
        the display name go as RFC 2047 encoded words, and the body, declared 8BITMIME, as it is."""
        sendmail = os.path.join(os.path.dirname(POSTRIX), "postrix-sendmail")
        text = ("From: Ren\u00e9 <%s>\nTo: root\nSubject: sauvegarde termin\u00e9e\nMIME-Version: 1.0\n"
                "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n\nd\u00e9j\u00e0 fait\n"
                % SENDER).encode()
        with private_postfix_place() as (directory, pki, cert, key):
            message = os.path.join(directory, "mail.txt")
            with open(message, "wb") as f:
                f.write(text)
            with Settings(server="localhost", port=587, tls_ca_file=pki.ca_file, default_domain="example.org") as config:
                run = "'%s' -C '%s' -i root < '%s'" % (sendmail, config, message)
                result = beside_private_postfix(directory, cert, key, ["sh", "-c", run], "--strict-8bitmime")
        self.assertEqual((result["returncode"], result["stdout"], result["stderr"]), (0, "", ""), result["log"])
        self.assertEqual(len(result["messages"]), 1, result["log"])
        held = result["messages"][0]
        for name, value in (("Subject", "sauvegarde termin\u00e9e"), ("From", "Ren\u00e9 <%s>" % SENDER)):
            line = next(line for line in held.splitlines() if line.startswith(name + ": "))
            self.assertTrue(line.isascii(), line)
            self.assertEqual(str(make_header(decode_header(line.split(": ", 1)[1]))), value)
        self.assertIn("d\u00e9j\u00e0 fait", held)

    def test_dsn_parameters_reach_the_queue(self):
        """DSN requests over STARTTLS, from the first form (--dsn-notify, dsn_return) and from the sendmail form
        (-N, -R, the ENVID from the message's own Message-ID): Postfix offers DSN, takes RET, ENVID, NOTIFY and
        ORCPT, and keeps them with each message, where postcat shows them."""
        sendmail = os.path.join(os.path.dirname(POSTRIX), "postrix-sendmail")
        with private_postfix_place() as (directory, pki, cert, key):
            message = os.path.join(directory, "own-id.txt")
            with open(message, "w") as f:
                f.write("Subject: own id\nMessage-ID: <own+id@example.com>\n\nx\n")
            with Settings(server="localhost", port=587, tls_ca_file=pki.ca_file, dsn_return="hdrs") as config:
                run = ("'%s' --verbose --dsn-notify=failure,delay '%s' '%s' greeting && '%s' -C '%s' -N never -R full "
                       "carol@example.org < '%s'" % (POSTRIX, config, RECIPIENT, sendmail, config, message))
                result = beside_private_postfix(directory, cert, key, ["sh", "-c", run])
        self.assertEqual(result["returncode"], 0, result["stderr"])
        self.assertIn("250-DSN", result["stderr"])
        self.assertNotIn("warning", result["stderr"])
        mail = next(line for line in result["stderr"].splitlines() if "MAIL From:" in line)
        self.assertRegex(mail, r"MAIL From: <%s> SIZE=\d+ RET=HDRS ENVID=\S+@\S+$" % SENDER)
        self.assertIn("RCPT TO: <%s> NOTIFY=FAILURE,DELAY ORCPT=rfc822;%s" % (RECIPIENT, RECIPIENT), result["stderr"])
        self.assertEqual(len(result["messages"]), 2, result["log"])
        first = next(m for m in result["messages"] if "recipient: " + RECIPIENT in m)
        envid = mail.rsplit("ENVID=", 1)[1]
        self.assertIn("Message-ID: <%s>" % envid, first)
        self.assertIn("named_attribute: envelope_id=%s\n" % envid, first)
        self.assertIn("named_attribute: ret_flags=2\n", first)  # Postfix's DSN_RET_HDRS
        self.assertIn("named_attribute: notify_flags=12\n", first)  # DSN_NOTIFY_FAILURE (4) | DSN_NOTIFY_DELAY (8)
        self.assertIn("named_attribute: dsn_orig_rcpt=rfc822;%s\n" % RECIPIENT, first)
        second = next(m for m in result["messages"] if "recipient: carol@example.org" in m)
        self.assertIn("named_attribute: envelope_id=own+id@example.com\n", second)  # sent as xtext, own+2Bid
        self.assertIn("named_attribute: ret_flags=1\n", second)  # DSN_RET_FULL
        self.assertIn("named_attribute: notify_flags=1\n", second)  # DSN_NOTIFY_NEVER
        self.assertIn("named_attribute: dsn_orig_rcpt=rfc822;carol@example.org\n", second)


if __name__ == "__main__":
    unittest.main()
