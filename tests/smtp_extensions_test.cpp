// The MAIL and RCPT parameters of 8BITMIME (RFC 6152), SMTPUTF8 (RFC 6531, RFC 6532) and DSN (RFC 3461),
// each with and without the extension offered: what goes on the wire, and what the header says.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "postrix/mail/mailmessage.h"
#include "postrix/mail/wholemessage.h"
#include "postrix/smtp/client.h"
#include "postrix/text/asciitext.h"
#include "support/scriptedtransport.h"

namespace postrix {
namespace {

using testing::ScriptedTransport;

const std::string kBuecher =
    "b\xC3\xBC"
    "cher.example";  // bücher.example
const std::string kBuecherAscii = "xn--bcher-kva.example";
const std::string kJoerg = "j\xC3\xB6rg";  // jörg

struct Case {
    const char* name;
    std::vector<std::string> extensions;  // offered in the reply to EHLO
    std::string sender;
    std::vector<std::string> to;
    std::vector<std::string> bcc;
    DsnRequest dsn;
    std::string body;
    std::vector<std::string> envelope;  // MAIL and each RCPT as written; empty: nothing of the message goes
    std::vector<std::string> inHeader;  // texts the composed header holds
    const char* lastError;
    const char* inDetail;  // in the failure detail, when the message fails
};

const std::string kSender = "me@example.org";
const std::string kMail = "MAIL From: <me@example.org>";

// clang-format off
std::vector<Case> Cases() {
    const DsnNotify successAndFailure{true, true, false};
    return {
        // 8BITMIME
        {"8-bit body, 8BITMIME offered", {"8BITMIME"}, kSender, {"bob@example.org"}, {}, {}, "Gr\xC3\xBC\xC3\x9F" "e\r\n",
         {kMail + " BODY=8BITMIME", "RCPT TO: <bob@example.org>"}, {}, "OK", ""},
        {"8-bit body, 8BITMIME not offered", {"ETRN"}, kSender, {"bob@example.org"}, {}, {},
         "Gr\xC3\xBC\xC3\x9F" "e\r\n", {kMail, "RCPT TO: <bob@example.org>"}, {}, "OK", ""},
        {"7-bit body, 8BITMIME offered: no BODY", {"8BITMIME"}, kSender, {"bob@example.org"}, {}, {}, "Hello\r\n",
         {kMail, "RCPT TO: <bob@example.org>"}, {}, "OK", ""},
        // DSN
        {"DSN asked and offered", {"DSN"}, kSender, {"bob@example.org", "carol+x@example.org"}, {},
         {successAndFailure, DsnReturn::Headers}, "Hello\r\n",
         {kMail + " RET=HDRS ENVID=id+2B1@example.org",
          "RCPT TO: <bob@example.org> NOTIFY=SUCCESS,FAILURE ORCPT=rfc822;bob@example.org",
          "RCPT TO: <carol+x@example.org> NOTIFY=SUCCESS,FAILURE ORCPT=rfc822;carol+2Bx@example.org"}, {}, "OK", ""},
        {"DSN with PIPELINING: the same commands, written ahead", {"DSN", "PIPELINING"}, kSender, {"bob@example.org"},
         {}, {successAndFailure, std::nullopt}, "Hello\r\n",
         {kMail + " ENVID=id+2B1@example.org",
          "RCPT TO: <bob@example.org> NOTIFY=SUCCESS,FAILURE ORCPT=rfc822;bob@example.org"}, {}, "OK", ""},
        {"DSN asked, not offered: the message goes without", {"8BITMIME"}, kSender, {"bob@example.org"}, {},
         {successAndFailure, DsnReturn::Full}, "Hello\r\n", {kMail, "RCPT TO: <bob@example.org>"}, {}, "OK", ""},
        {"DSN offered, not asked: nothing of it", {"DSN"}, kSender, {"bob@example.org"}, {}, {}, "Hello\r\n",
         {kMail, "RCPT TO: <bob@example.org>"}, {}, "OK", ""},
        {"NOTIFY=NEVER for a Bcc recipient too", {"DSN"}, kSender, {"bob@example.org"}, {"dan@example.org"},
         {DsnNotify{}, std::nullopt}, "Hello\r\n",
         {kMail + " ENVID=id+2B1@example.org", "RCPT TO: <bob@example.org> NOTIFY=NEVER ORCPT=rfc822;bob@example.org",
          "RCPT TO: <dan@example.org> NOTIFY=NEVER ORCPT=rfc822;dan@example.org"}, {}, "OK", ""},
        // SMTPUTF8
        {"UTF-8 domain, SMTPUTF8 and 8BITMIME offered: as it is", {"8BITMIME", "SMTPUTF8"}, kSender,
         {"bob@" + kBuecher}, {}, {}, "Hello\r\n",
         {kMail + " BODY=8BITMIME SMTPUTF8", "RCPT TO: <bob@" + kBuecher + ">"}, {"To: <bob@" + kBuecher + ">"}, "OK", ""},
        {"UTF-8 local part, SMTPUTF8 offered without 8BITMIME", {"SMTPUTF8"}, kJoerg + "@example.org",
         {kJoerg + "@" + kBuecher}, {}, {}, "Hello\r\n",
         {"MAIL From: <" + kJoerg + "@example.org> SMTPUTF8", "RCPT TO: <" + kJoerg + "@" + kBuecher + ">"},
         {"From: " + kJoerg + "@example.org", "To: <" + kJoerg + "@" + kBuecher + ">"}, "OK", ""},
        {"ASCII addresses, SMTPUTF8 offered: not asked for", {"SMTPUTF8", "8BITMIME"}, kSender, {"bob@example.org"}, {},
         {}, "Hello\r\n", {kMail, "RCPT TO: <bob@example.org>"}, {}, "OK", ""},
        {"UTF-8 domains, no SMTPUTF8: A-labels in envelope and header", {"8BITMIME"},
         " J\xC3\xB6rg <me@" + kBuecher + "> ", {"bob@" + kBuecher}, {"dan@" + kBuecher}, {}, "Hello\r\n",
         {"MAIL From: <me@" + kBuecherAscii + ">", "RCPT TO: <bob@" + kBuecherAscii + ">",
          "RCPT TO: <dan@" + kBuecherAscii + ">"},
         {"From: =?utf-8?", "<me@" + kBuecherAscii + ">", "To: <bob@" + kBuecherAscii + ">"}, "OK", ""},
        {"UTF-8 local part, no SMTPUTF8: nothing sent", {"8BITMIME"}, kSender, {"bob@example.org", kJoerg + "@" + kBuecher},
         {}, {}, "Hello\r\n", {}, {}, "SMTPUTF8 not available", "the recipient address \"j\xC3\xB6rg@"},
        {"UTF-8 sender local part, no SMTPUTF8", {"DSN"}, kJoerg + "@example.org", {"bob@example.org"}, {}, {},
         "Hello\r\n", {}, {}, "SMTPUTF8 not available", "the sender address"},
        // With SMTPUTF8 a domain stays UTF-8, but mapped as it is for A-labels: a soft hyphen dropped,
        // U+3002 a dot, full-width letters ASCII; one that IDNA 2008 refuses does not go raw either.
        {"UTF-8 domains, SMTPUTF8 offered: mapped as for A-labels", {"SMTPUTF8"},
         kJoerg + "@b\xC3\xBC\xC2\xAD" "cher.example", {"bob@b\xC3\xBC" "cher\xE3\x80\x82" "example"},
         {"dan@\xEF\xBC\xA5\xEF\xBD\x98" "ample.org"}, {}, "Hello\r\n",
         {"MAIL From: <" + kJoerg + "@" + kBuecher + "> SMTPUTF8", "RCPT TO: <bob@" + kBuecher + ">",
          "RCPT TO: <dan@example.org>"},
         {"From: " + kJoerg + "@" + kBuecher + "\r\n", "To: <bob@" + kBuecher + ">\r\n"}, "OK", ""},
        {"UTF-8 domain IDNA 2008 refuses, SMTPUTF8 offered: nothing sent", {"SMTPUTF8", "8BITMIME"}, kSender,
         {"bob@" + kBuecher, "carol@\xE2\x99\xA5.example"}, {}, {}, "Hello\r\n", {}, {}, "Invalid address",
         "has an internationalised domain that IDNA 2008 (RFC 5891) does not allow"},
        {"DSN with SMTPUTF8: ORCPT of type utf-8", {"DSN", "SMTPUTF8"}, kSender, {kJoerg + "@example.org"}, {},
         {DsnNotify{false, true, false}, std::nullopt}, "Hello\r\n",
         {kMail + " SMTPUTF8 ENVID=id+2B1@example.org",
          "RCPT TO: <" + kJoerg + "@example.org> NOTIFY=FAILURE ORCPT=utf-8;j\\x{F6}rg@example.org"}, {}, "OK", ""},
        {"DSN with A-labels: ORCPT of what was sent", {"DSN"}, kSender, {"bob@" + kBuecher}, {},
         {DsnNotify{false, true, false}, std::nullopt}, "Hello\r\n",
         {kMail + " ENVID=id+2B1@example.org",
          "RCPT TO: <bob@" + kBuecherAscii + "> NOTIFY=FAILURE ORCPT=rfc822;bob@" + kBuecherAscii}, {}, "OK", ""},
    };
}
// clang-format on

// The replies of a server that takes everything, one per command: MAIL, each RCPT, DATA, the data, QUIT.
std::vector<std::string> Replies(const std::vector<std::string>& extensions, std::size_t recipients, bool sends) {
    std::string ehlo = "250-mx.example\r\n";
    for (const std::string& extension : extensions) ehlo += "250-" + extension + "\r\n";
    ehlo += "250 HELP\r\n";
    std::vector<std::string> replies{"220 mx.example ESMTP\r\n", ehlo};
    // With PIPELINING, MAIL, every RCPT and DATA leave in one write, and their replies come together.
    const bool pipelining = std::find(extensions.begin(), extensions.end(), "PIPELINING") != extensions.end();
    if (sends) {
        std::string envelope = "250 ok\r\n";
        for (std::size_t i = 0; i < recipients; ++i) envelope += "250 ok\r\n";
        envelope += "354 go\r\n";
        if (pipelining) {
            replies.push_back(envelope);
        } else {
            for (std::size_t at = 0; at < envelope.size(); at = envelope.find('\n', at) + 1) {
                replies.push_back(envelope.substr(at, envelope.find('\n', at) + 1 - at));
            }
        }
        replies.emplace_back("250 queued\r\n");
    }
    replies.emplace_back("221 bye\r\n");
    return replies;
}

// A client on `replies`, greeting as client.example, with short time-outs, not yet connected.
struct ScriptedSession {
    std::shared_ptr<const ScriptedTransport::Record> log;
    std::unique_ptr<SmtpClient> client;
};

ScriptedSession Session(std::vector<std::string> replies) {
    auto transport = std::make_unique<ScriptedTransport>(std::move(replies), 4096);
    ScriptedSession session{transport->Log(), std::make_unique<SmtpClient>("mx.example", 25, std::move(transport))};
    session.client->SetHeloName("client.example");
    session.client->SetTimeout(std::chrono::milliseconds(200));
    return session;
}

TEST(SmtpExtensions, ParametersFollowWhatTheServerOffers) {
    for (const Case& c : Cases()) {
        const bool sends = !c.envelope.empty();
        const ScriptedSession session = Session(Replies(c.extensions, c.to.size() + c.bcc.size(), sends));
        const auto& log = session.log;
        SmtpClient& client = *session.client;
        client.SetAlwaysEhlo(true);
        client.SetDsn(c.dsn);
        ASSERT_TRUE(client.Connect()) << c.name << ": " << client.GetLastFailureDetail();
        const std::size_t before = log->written.size();

        MailMessage message;
        message.sender = c.sender;
        message.subject = "Test";
        message.messageId = "<id+1@example.org>";
        message.bodyText = c.body;
        for (const std::string& address : c.to) message.AppendRecipient(address, "", RecipientKind::To);
        for (const std::string& address : c.bcc) message.AppendRecipient(address, "", RecipientKind::Bcc);
        EXPECT_EQ(client.SendMessage(&message), sends) << c.name;
        EXPECT_EQ(client.GetLastErrorText(), c.lastError) << c.name;
        if (!sends) {
            EXPECT_EQ(client.GetLastFailure(), std::string(c.lastError) == "Invalid address"
                                                   ? SmtpFailure::InvalidArgument
                                                   : SmtpFailure::NeedsSmtpUtf8)
                << c.name;
            EXPECT_NE(client.GetLastFailureDetail().find(c.inDetail), std::string::npos)
                << c.name << ": " << client.GetLastFailureDetail();
        }
        EXPECT_TRUE(client.Disconnect()) << c.name;

        std::string expected;
        for (const std::string& command : c.envelope) expected += command + "\r\n";
        if (sends) expected += "DATA\r\n" + message.headerText + c.body + ".\r\n";
        expected += "QUIT\r\n";
        EXPECT_EQ(log->written.substr(before), expected) << c.name;
        for (const std::string& text : c.inHeader) {
            EXPECT_NE(message.headerText.find(text), std::string::npos) << c.name << ": " << text << "\n"
                                                                        << message.headerText;
        }
    }
}

// A message given whole (the sendmail form) carries its writer's header, which cron and mail(1) fill with
// UTF-8. Unless the message goes with SMTPUTF8, whose header may hold UTF-8 as it is (RFC 6532), its
// unstructured fields and display names beyond ASCII go as RFC 2047 encoded words: a server that takes
// 8-bit bodies only refuses 8-bit header data (Postfix's strict_8bitmime does, SMTPUTF8 offered or not).
// Every other field, and the body, go as they were.
TEST(SmtpExtensions, WholeMessageHeaderIsAsciiUnlessItGoesWithSmtpUtf8) {
    const std::string header =
        "From: J\xC3\xB6rg Bauer <j@example.org>\r\n"
        "Cc: \"M\xC3\xBCller, Anna\" <anna@example.org>, bob@example.org\r\n"
        "Reply-To: root (Cron D\xC3\xA6mon)\r\n"
        "Subject: Cron <root@box> /usr/bin/sauvegarde --d\xC3\xA9j\xC3\xA0\r\n"
        "X-Cron-Env: <HOME=/home/j\xC3\xB6rg>\r\n"
        "Content-Type: text/plain; charset=UTF-8\r\n"
        "Message-ID: <m@example.org>\r\n";
    const std::string body = "d\xC3\xA9j\xC3\xA0 fait\r\n";
    const struct {
        const char* name;
        std::vector<std::string> extensions;  // offered; none at all: the session greets with HELO
        std::string recipient;
        bool asGiven;
    } cases[] = {
        {"8BITMIME, no SMTPUTF8", {"8BITMIME"}, "bob@example.org", false},
        {"HELO: no extension", {}, "bob@example.org", false},
        {"SMTPUTF8 offered, ASCII addresses: not asked for", {"8BITMIME", "SMTPUTF8"}, "bob@example.org", false},
        {"SMTPUTF8 offered and used", {"8BITMIME", "SMTPUTF8"}, kJoerg + "@example.org", true},
    };
    for (const auto& c : cases) {
        const bool ehlo = !c.extensions.empty();
        std::vector<std::string> replies = Replies(c.extensions, 1, true);
        if (!ehlo) replies[1] = "250 hello\r\n";
        const ScriptedSession session = Session(std::move(replies));
        SmtpClient& client = *session.client;
        client.SetAlwaysEhlo(ehlo);
        ASSERT_TRUE(client.Connect()) << c.name;
        WholeMessage message(header, body);
        message.sender = kSender;
        message.AppendRecipient(c.recipient, "", RecipientKind::To);
        EXPECT_TRUE(client.SendMessage(&message)) << c.name << ": " << client.GetLastFailureDetail();
        client.Disconnect();
        const std::string& written = session.log->written;
        const std::size_t data = written.find("DATA\r\n") + 6;
        ASSERT_NE(data, std::string::npos + 6) << c.name;
        const std::string sentHeader = written.substr(data, written.find("\r\n\r\n", data) + 2 - data);
        EXPECT_EQ(sentHeader, c.asGiven ? header : HeaderInEncodedWords(header)) << c.name;
        EXPECT_EQ(HoldsNonAscii(sentHeader), c.asGiven) << c.name << "\n" << sentHeader;
        EXPECT_NE(written.find("\r\n\r\n" + body + ".\r\n"), std::string::npos) << c.name;
    }
}

// A session greeted with HELO knows no extension: a UTF-8 domain goes as A-labels, a UTF-8 local part
// cannot go, and the detail says why.
TEST(SmtpExtensions, HeloSessionOffersNothing) {
    for (const bool localPart : {false, true}) {
        const ScriptedSession session =
            Session(localPart ? std::vector<std::string>{"220 hi\r\n", "250 hello\r\n", "221 bye\r\n"}
                              : std::vector<std::string>{"220 hi\r\n", "250 hello\r\n", "250 ok\r\n", "250 ok\r\n",
                                                         "354 go\r\n", "250 queued\r\n", "221 bye\r\n"});
        const auto& log = session.log;
        SmtpClient& client = *session.client;
        ASSERT_TRUE(client.Connect());
        MailMessage message;
        message.sender = kSender;
        message.AppendRecipient((localPart ? kJoerg : std::string("bob")) + "@" + kBuecher, "", RecipientKind::To);
        EXPECT_EQ(client.SendMessage(&message), !localPart);
        client.Disconnect();
        if (localPart) {
            EXPECT_NE(client.GetLastFailureDetail().find("HELO"), std::string::npos) << client.GetLastFailureDetail();
            EXPECT_EQ(log->written, "HELO client.example\r\nQUIT\r\n");
        } else {
            EXPECT_NE(log->written.find("RCPT TO: <bob@" + kBuecherAscii + ">\r\n"), std::string::npos);
        }
    }
}

// An address that cannot stand in a command (here a line break) is refused as such, whatever it holds
// beyond ASCII: the envelope check comes first.
TEST(SmtpExtensions, BrokenAddressIsInvalidBeforeItsUtf8Counts) {
    const ScriptedSession session = Session({"220 hi\r\n", "250 hello\r\n", "221 bye\r\n"});
    const auto& log = session.log;
    SmtpClient& client = *session.client;
    ASSERT_TRUE(client.Connect());
    MailMessage message;
    message.sender = kSender;
    message.AppendRecipient(kJoerg + "@example.org\r\nRSET", "", RecipientKind::To);
    EXPECT_FALSE(client.SendMessage(&message));
    EXPECT_EQ(client.GetLastErrorText(), "Invalid address");
    EXPECT_EQ(client.GetLastFailure(), SmtpFailure::InvalidArgument);
    client.Disconnect();
    EXPECT_EQ(log->written, "HELO client.example\r\nQUIT\r\n");
}

}  // namespace
}  // namespace postrix
