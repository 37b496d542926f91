// A message given whole: the end at a lone dot, the split at the header's end, field values, address
// lists, the header fix-ups, and what Compose makes of it.
#include "postrix/mail/wholemessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "postrix/smtp/client.h"

namespace postrix {
namespace {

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
    for (const auto& c : cases) EXPECT_EQ(UpToLoneDot(c.text), c.kept) << c.text;
}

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
    };
    for (const auto& c : cases) {
        const MessageParts parts = SplitMessage(c.text);
        EXPECT_EQ(parts.header, c.header) << c.text;
        EXPECT_EQ(parts.body, c.body) << c.text;
    }
}

TEST(WholeMessage, FieldValuesAreUnfoldedAndFoundInAnyCase) {
    const std::string header = "To: a@example.org,\r\n\tb@example.org\r\nSubject: s\r\nTO:  c@example.org \r\n";
    EXPECT_EQ(FieldValues(header, "to"), (std::vector<std::string>{"a@example.org,\tb@example.org", "c@example.org"}));
    EXPECT_EQ(FieldValues(header, "Subject"), std::vector<std::string>{"s"});
    EXPECT_TRUE(FieldValues(header, "Cc").empty());
    EXPECT_TRUE(FieldValues(header, "").empty());
}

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
    };
    for (const auto& c : cases) EXPECT_EQ(ListAddresses(c.value), c.addresses) << c.value;
}

TEST(WholeMessage, HeaderFixUps) {
    const HeaderFixUps all{"Sender <s@example.org>", false, "Thu, 1 Jan 2026 00:00:00 +0000", "<id@example.org>"};
    const std::string added =
        "From: Sender <s@example.org>\r\nDate: Thu, 1 Jan 2026 00:00:00 +0000\r\n"
        "Message-ID: <id@example.org>\r\n";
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
        {"a name that only starts with Bcc stays", "Bcc-Note: x\r\n", {}, "Bcc-Note: x\r\n"},
        {"From replaced when asked, after the other fields", "From: root (Cron Daemon)\r\n  folded\r\nSubject: s\r\n",
         replacing, "Subject: s\r\n" + added},
        {"nothing to replace with keeps From", "From: root\r\n", {"", true, "", ""}, "From: root\r\n"},
        {"empty values add nothing", "Subject: s\r\n", {}, "Subject: s\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(FixUpHeader(c.header, c.fixUps), c.fixed) << c.what;
}

TEST(WholeMessage, ComposeWritesTheHeldHeaderAndBodyOnly) {
    WholeMessage message("Subject: s\r\n", "line\r\n.dot\r\n");
    message.sender = "envelope@example.org";
    message.AppendRecipient("hidden@example.org", "", RecipientKind::To);
    message.Compose();
    EXPECT_EQ(message.headerText, "Subject: s\r\n\r\n");
    EXPECT_EQ(message.bodyText, "line\r\n.dot");
    EXPECT_EQ(SmtpClient::EscapeBody(message), "line\r\n..dot");
    message.Compose();  // again: the same, not twice the header
    EXPECT_EQ(message.headerText, "Subject: s\r\n\r\n");
    EXPECT_EQ(message.bodyText, "line\r\n.dot");
}

}  // namespace
}  // namespace postrix
