// A message given whole: the end at a lone dot, the split at the header's end, field values, address
// lists, the header fix-ups, and what Compose makes of it.
#include "postrix/mail/wholemessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "postrix/smtp/client.h"

namespace postrix {
namespace {

// A line that holds only a dot, with its line end (LF or CRLF), ends the input; everything from
// that line on is dropped. For example, "a\n.\nafter\n" keeps "a\n", and ".\nall gone" keeps
// nothing.
TEST(WholeMessage, InputEndsAtALineHoldingOnlyADot) {
    const struct {
        std::string text;
        std::string kept;
    } cases[] = {
        {"a\n.\nafter\n", "a\n"},
        {"a\r\n.\r\nafter", "a\r\n"},
        {".\nall gone", ""},
        {"a\n..\nb\n", "a\n..\nb\n"},  // a dot with more on its line is text
        {"a\n .\nb\n", "a\n .\nb\n"},  // so is a dot after a blank
        {"a\n.", "a\n."},              // a last line without its end does not end anything
        {"a\n.x\n.\n", "a\n.x\n"},
        {"", ""},
    };
    // The input is streamed after the check, so a failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(UpToLoneDot(c.text), c.kept) << c.text;
}

// Each case gives the header and body that SplitMessage should produce.
TEST(WholeMessage, SplitsAtTheFirstEmptyLineOrTheFirstLineThatIsNoField) {
    const struct {
        std::string text;
        std::string header;
        std::string body;
    } cases[] = {
        {"Subject: x\r\n\r\nbody\r\n", "Subject: x\r\n", "body\r\n"},
        {"Subject: x\r\n folded\r\nTo: a@b\r\n\r\n\r\nbody", "Subject: x\r\n folded\r\nTo: a@b\r\n", "\r\nbody"},
        {"X-Odd : spaced\r\n\r\n", "X-Odd : spaced\r\n", ""},
        {"Subject: no end", "Subject: no end\r\n", ""},
        {"just text\r\nmore\r\n", "", "just text\r\nmore\r\n"},
        {"Subject: x\r\nnot a field\r\n", "Subject: x\r\n", "not a field\r\n"},
        {" starts folded\r\n\r\n", "", " starts folded\r\n\r\n"},
        {"\r\nbody only\r\n", "", "body only\r\n"},
        {"", "", ""},
        // An mbox separator first (mail(1) and some scripts write one) is no part of the message, as
        // sendmail takes it; Bcc after it must still be found in the header.
        {"From root@box Thu Jan  1 00:00:00 2026\r\nBcc: c@d\r\nSubject: x\r\n\r\nbody\r\n",
         "Bcc: c@d\r\nSubject: x\r\n", "body\r\n"},
        {"From root@box\r\n\r\nbody\r\n", "", "body\r\n"},
        {"Subject: x\r\nFrom root@box\r\n", "Subject: x\r\n", "From root@box\r\n"},  // only the first line
        {"From: a@b\r\n\r\n", "From: a@b\r\n", ""},
    };
    // The empty line that ends the header belongs to neither part. With "\r\n\r\n\r\nbody", the
    // first empty line ends the header and the second stays at the start of the body as
    // "\r\nbody". A header whose last line has no end gets "\r\n" added, as in "Subject: no end".
    // A first line that is no field, like "just text" or " starts folded", leaves the header empty
    // and puts all the text in the body.
    for (const auto& c : cases) {
        const MessageParts parts = SplitMessage(c.text);
        EXPECT_EQ(parts.header, c.header) << c.text;
        EXPECT_EQ(parts.body, c.body) << c.text;
    }
}

TEST(WholeMessage, FieldValuesAreUnfoldedAndFoundInAnyCase) {
    // "To" appears twice, once folded with a tab and once in upper case with extra blanks around
    // the value.
    const std::string header = "To: a@example.org,\r\n\tb@example.org\r\nSubject: s\r\nTO:  c@example.org \r\n";
    EXPECT_EQ(FieldValues(header, "to"), (std::vector<std::string>{"a@example.org,\tb@example.org", "c@example.org"}));
    EXPECT_EQ(FieldValues(header, "Subject"), std::vector<std::string>{"s"});
    EXPECT_TRUE(FieldValues(header, "Cc").empty());
    // An empty name matches no field.
    EXPECT_TRUE(FieldValues(header, "").empty());
}

// Only the envelope addresses are kept from each list entry. Display names, comments in
// parentheses, group names with their closing ";", and empty entries all drop out. A bare local
// part such as "root" stays as it is.
TEST(WholeMessage, AddressListsGiveTheEnvelopeAddresses) {
    const struct {
        std::string value;
        std::vector<std::string> addresses;
    } cases[] = {
        {"a@example.org", {"a@example.org"}},
        {"Ann <a@example.org>, b@example.org", {"a@example.org", "b@example.org"}},
        {"\"Doe, John\" <j@example.org>", {"j@example.org"}},
        {"root (Cron Daemon)", {"root"}},
        {"c@example.org (a comment, with a comma)", {"c@example.org"}},
        {"friends: a@example.org, Bob <b@example.org>;, c@example.org",
         {"a@example.org", "b@example.org", "c@example.org"}},
        {"undisclosed-recipients:;", {}},
        {", ,", {}},
        {"<a@example.org>", {"a@example.org"}},
        {"\"quoted <not@this>\" <real@example.org>", {"real@example.org"}},
        // Blanks inside a quoted local part are part of the address (RFC 5321 qtextSMTP); those around it
        // are not.
        {"\"bob smith\"@example.org, Bo <\"bo b\"@example.org>", {"\"bob smith\"@example.org", "\"bo b\"@example.org"}},
        {" a @ example.org ", {"a@example.org"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ListAddresses(c.value), c.addresses) << c.value;
}

TEST(WholeMessage, HeaderFixUps) {
    // The four values are, in order: the From value, whether an existing From is replaced, the
    // Date value, and the Message-ID value.
    const HeaderFixUps all{"Sender <s@example.org>", false, "Thu, 1 Jan 2026 00:00:00 +0000", "<id@example.org>"};
    // Missing fields are appended after the existing ones in this order: From, Date, Message-ID,
    // each ending in CRLF.
    const std::string added =
        "From: Sender <s@example.org>\r\nDate: Thu, 1 Jan 2026 00:00:00 +0000\r\n"
        "Message-ID: <id@example.org>\r\n";
    // This copy is the same as all but replaces From. The old From goes together with its folded
    // lines, and the new one is added at the end with the other two fields. When the From value is
    // empty, even replaceFrom keeps the old From.
    HeaderFixUps replacing = all;
    replacing.replaceFrom = true;
    const struct {
        const char* what;
        std::string header;
        HeaderFixUps fixUps;
        std::string fixed;
    } cases[] = {
        {"an empty header gets all three", "", all, added},
        {"present fields stay as they are, in any case", "FROM: x@y\r\ndate: d\r\nMessage-Id: <m@y>\r\nSubject: s\r\n",
         all, "FROM: x@y\r\ndate: d\r\nMessage-Id: <m@y>\r\nSubject: s\r\n"},
        {"Bcc goes, folded lines and all",
         "To: a@b\r\nBcc: c@d,\r\n e@f\r\nSubject: s\r\n",
         {},
         "To: a@b\r\nSubject: s\r\n"},
        {"bcc in any case", "bcc: c@d\r\n", {}, ""},
        {"Resent-Bcc goes too",
         "Resent-To: a@b\r\nResent-Bcc: c@d,\r\n e@f\r\nRESENT-bcc: g@h\r\n",
         {},
         "Resent-To: a@b\r\n"},
        {"a name that only starts with Bcc stays", "Bcc-Note: x\r\n", {}, "Bcc-Note: x\r\n"},
        {"From replaced when asked, after the other fields", "From: root (Cron Daemon)\r\n  folded\r\nSubject: s\r\n",
         replacing, "Subject: s\r\n" + added},
        {"nothing to replace with keeps From", "From: root\r\n", {"", true, "", ""}, "From: root\r\n"},
        {"empty values add nothing", "Subject: s\r\n", {}, "Subject: s\r\n"},
    };
    // An empty HeaderFixUps adds nothing. It still removes every Bcc and Resent-Bcc field, in any
    // case and with their folded lines.
    for (const auto& c : cases) EXPECT_EQ(FixUpHeader(c.header, c.fixUps), c.fixed) << c.what;
}

// Without SMTPUTF8 a header must be ASCII (RFC 6532): free text and display names beyond ASCII become
// encoded words, and nothing else changes.
TEST(WholeMessage, HeaderBeyondAsciiAsEncodedWords) {
    // Each case pairs a header with what HeaderInEncodedWords should make of it.
    const struct {
        const char* what;
        std::string header;
        std::string encoded;
    } cases[] = {
        {"an ASCII header stays byte for byte", "Subject: =?x?\r\nTo: a@b,\r\n\tc@d\r\n",
         "Subject: =?x?\r\nTo: a@b,\r\n\tc@d\r\n"},
        {"subject, unfolded first", "Subject: caf\xC3\xA9\r\n au lait\r\n",
         "Subject: =?utf-8?Q?caf=C3=A9_au_lait?=\r\n"},
        {"X- and Comments fields, the name as written",
         "x-cron-env: <HOME=/home/j\xC3\xB6rg>\r\nComments: s\xC3\xBC\xC3\x9F\r\n",
         "x-cron-env: =?utf-8?B?PEhPTUU9L2hvbWUvasO2cmc+?=\r\nComments: =?utf-8?B?c8O8w58=?=\r\n"},
        {"a long subject is folded between encoded words",
         "Subject: " + std::string(30, 'x') + " \xC3\xA9t\xC3\xA9 " + std::string(30, 'y') + " " +
             std::string(30, 'z') + "\r\n",
         "Subject: =?utf-8?Q?" + std::string(30, 'x') + "_=C3=A9t=C3=A9_?=\r\n =?utf-8?Q?" + std::string(30, 'y') +
             "_" + std::string(30, 'z') + "?=\r\n"},
        {"display names: plain, quoted, and a comment after a bare address",
         "To: J\xC3\xB6rg <j@x>, \"M\xC3\xBCller, Anna\" <a@x>,\r\n b@x (B\xC3\xA4r), \"Plain, Name\" <p@x>\r\n",
         "To: =?utf-8?B?SsO2cmc=?= <j@x>, =?utf-8?Q?M=C3=BCller=2C_Anna?= <a@x>, b@x\r\n (=?utf-8?Q?B=C3=A4r?=), "
         "\"Plain, Name\" <p@x>\r\n"},
        {"a group's name", "Cc: Fr\xC3\xBCnde: a@x, b@x;\r\n", "Cc: =?utf-8?Q?Fr=C3=BCnde?= : a@x, b@x;\r\n"},
        {"bytes that are not UTF-8", "Subject: caf\xE9\r\n", "Subject: =?unknown-8bit?Q?caf=E9?=\r\n"},
        {"other fields beyond ASCII stay as they are",
         "Content-Type: text/plain; name=\"\xC3\xA9.txt\"\r\nReferences: <\xC3\xA9@x>\r\nSubject: ok\r\n",
         "Content-Type: text/plain; name=\"\xC3\xA9.txt\"\r\nReferences: <\xC3\xA9@x>\r\nSubject: ok\r\n"},
        {"an address beyond ASCII without a name is no display name", "To: j\xC3\xB6rg@x\r\n", "To: j\xC3\xB6rg@x\r\n"},
    };
    // Text that is not UTF-8 is labelled "unknown-8bit". In a group name, a blank is written
    // before the colon, as in "=?utf-8?Q?Fr=C3=BCnde?= :".
    for (const auto& c : cases) EXPECT_EQ(HeaderInEncodedWords(c.header), c.encoded) << c.what;
}

TEST(WholeMessage, ComposeWritesTheHeldHeaderAndBodyOnly) {
    // The header and body given here are what Compose writes. The sender and recipient set below
    // are envelope data only, and neither appears in headerText.
    WholeMessage message("Subject: s\r\n", "line\r\n.dot\r\n");
    message.sender = "envelope@example.org";
    message.AppendRecipient("hidden@example.org", "", RecipientKind::To);
    message.Compose();
    // The header gets the empty line that separates it from the body.
    EXPECT_EQ(message.headerText, "Subject: s\r\n\r\n");
    // The held body's final CRLF is dropped from bodyText.
    EXPECT_EQ(message.bodyText, "line\r\n.dot");
    // EscapeBody doubles a dot at the start of a line, so ".dot" is sent as "..dot". The dot is
    // kept single in bodyText itself.
    EXPECT_EQ(SmtpClient::EscapeBody(message), "line\r\n..dot");
    // Compose builds from the held header and body, not from the headerText and bodyText of the
    // previous call, so calling it again gives the same result.
    message.Compose();  // again: the same, not twice the header
    EXPECT_EQ(message.headerText, "Subject: s\r\n\r\n");
    EXPECT_EQ(message.bodyText, "line\r\n.dot");
}

}  // namespace
}  // namespace postrix
