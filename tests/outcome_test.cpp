// What a client's result becomes: the outcome of a refusal by its reply code, and the outcome and
// diagnostic of whole sessions played by a scripted server. The exit status of each outcome as a user sees
// it is the process tests' (postrix_cli_test, tests/e2e).
#include "postrix/report/outcome.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "postrix/mail/mailmessage.h"
#include "support/scriptedtransport.h"

namespace postrix {
namespace {

TEST(Outcome, RefusalByTheClassOfItsReplyCode) {
    struct Case {
        int code;
        Outcome outcome;
    };
    const Case cases[] = {
        {400, Outcome::TemporaryFailure},
        {451, Outcome::TemporaryFailure},
        {499, Outcome::TemporaryFailure},
        {500, Outcome::PermanentFailure},
        {550, Outcome::PermanentFailure},
        {599, Outcome::PermanentFailure},
        // No reply read, or one that makes no sense as a refusal: nothing says a retry is pointless.
        {0, Outcome::TemporaryFailure},
        {250, Outcome::TemporaryFailure},
        {399, Outcome::TemporaryFailure},
        {600, Outcome::TemporaryFailure},
        {5500, Outcome::TemporaryFailure},
        {-550, Outcome::TemporaryFailure},
    };
    for (const Case& c : cases) EXPECT_EQ(OutcomeOfReply(c.code), c.outcome) << c.code;
}

// One session with two recipients against `replies` (the greeting, then one reply per command); what
// DescribeSuccess or DescribeFailure makes of it, as the delivery calls them.
DeliveryReport Session(std::vector<std::string> replies) {
    auto transport = std::make_unique<testing::ScriptedTransport>(std::move(replies), 4096);
    SmtpClient client("mx.example", 25, std::move(transport));
    MailMessage message;
    message.sender = "me@example.com";
    message.bodyText = "text";
    message.AppendRecipient("a@example.org", "", RecipientKind::To);
    message.AppendRecipient("b@example.org", "", RecipientKind::Cc);
    if (!client.Connect()) return DescribeFailure(client);
    return client.SendMessage(&message) ? DescribeSuccess(client) : DescribeFailure(client);
}

TEST(Outcome, OfWholeSessions) {
    const std::string greeting = "220 hi\r\n";
    const std::string ok = "250 ok\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> replies;
        Outcome outcome;
        std::vector<std::string> diagnostics;
    };
    const Case cases[] = {
        {"accepted", {greeting, ok, ok, ok, ok, "354 go\r\n", ok}, Outcome::Sent, {}},
        {"one recipient refused",
         {greeting, ok, ok, ok, "550 5.1.1 no such user\r\n", "354 go\r\n", ok},
         Outcome::PartlyRefused,
         {"recipient <b@example.org> was refused: \"550 5.1.1 no such user\""}},
        {"greeting 554",
         {"554 go away\r\n"},
         Outcome::PermanentFailure,
         {"Server didn't respond.: the server replied \"554 go away\""}},
        {"greeting 421",
         {"421 busy\r\n"},
         Outcome::TemporaryFailure,
         {"Server didn't respond.: the server replied \"421 busy\""}},
        {"MAIL 550",
         {greeting, ok, "550 5.7.1 sender refused\r\n"},
         Outcome::PermanentFailure,
         {"550:SMTP server error: the server replied \"550 5.7.1 sender refused\""}},
        // Every recipient refused: each refusal is named; one refusal for now makes the whole temporary.
        {"both refused for good",
         {greeting, ok, ok, "550 no\r\n", "551 not here\r\n"},
         Outcome::PermanentFailure,
         {"550:SMTP server error: recipient <a@example.org> was refused: \"550 no\"; "
          "recipient <b@example.org> was refused: \"551 not here\""}},
        {"one refused for now",
         {greeting, ok, ok, "550 no\r\n", "450 greylisted\r\n"},
         Outcome::TemporaryFailure,
         {"550:SMTP server error: recipient <a@example.org> was refused: \"550 no\"; "
          "recipient <b@example.org> was refused: \"450 greylisted\""}},
        {"DATA 451",
         {greeting, ok, ok, ok, ok, "451 later\r\n"},
         Outcome::TemporaryFailure,
         {"451:SMTP server not ready for data: the server replied \"451 later\""}},
        // A reply that is no SMTP at all reads as the refusal it stands in for, and is no lasting one.
        {"MAIL answered without a code",
         {greeting, ok, "hello\r\n"},
         Outcome::TemporaryFailure,
         {"0:SMTP server error: the server replied \"hello\""}},
        // The server's words reach the terminal safe, and cut after 200 bytes.
        {"control bytes and a long reply",
         {greeting, ok, "550 \x1b[2J" + std::string(300, 'z') + "\r\n"},
         Outcome::PermanentFailure,
         {"550:SMTP server error: the server replied \"550 ?[2J" + std::string(192, 'z') + "...\""}},
    };
    for (const Case& c : cases) {
        const DeliveryReport report = Session(c.replies);
        EXPECT_EQ(report.outcome, c.outcome) << c.name;
        EXPECT_EQ(report.diagnostics, c.diagnostics) << c.name;
    }
}

}  // namespace
}  // namespace postrix
