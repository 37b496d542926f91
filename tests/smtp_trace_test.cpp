// The session trace: what a user sees of the dialogue, line by line, however the server's bytes arrive,
// and that the message data itself never shows.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "postrix/mail/mailmessage.h"
#include "postrix/smtp/client.h"
#include "postrix/smtp/heloname.h"
#include "postrix/sys/hostname.h"
#include "support/scriptedtransport.h"

namespace postrix {
namespace {

using testing::ScriptedTransport;
using Line = std::pair<TraceEvent, std::string>;

const std::vector<std::string> kReplies = {
    "220 mx.example.org ready\r\n",
    // A multi-line reply with a bare LF line end in the middle.
    "250-mx.example.org\r\n250-first\n250 last\r\n",
    "250 sender ok\r\n",
    "250 rcpt ok\r\n",
    "354 go ahead\r\n",
    "250 queued\r\n",
    "221 bye\r\n",
};

MailMessage Message(std::string body) {
    MailMessage message;
    message.sender = "alice@example.org";
    message.subject = "Trace";
    message.AppendRecipient("bob@example.org", "", RecipientKind::To);
    message.bodyText = std::move(body);
    return message;
}

struct TracedRun {
    std::vector<Line> lines;
    std::string written;
    std::string headerText;
};

TracedRun RunSession(std::size_t pieceSize, const std::string& body) {
    auto transport = std::make_unique<ScriptedTransport>(kReplies, pieceSize);
    const auto log = transport->Log();
    TracedRun run;
    {
        SmtpClient client("mx.example.org", 25, std::move(transport));
        client.SetTrace([&run](TraceEvent event, std::string_view line) { run.lines.emplace_back(event, line); });
        MailMessage message = Message(body);
        EXPECT_TRUE(client.Connect()) << client.GetLastFailureDetail();
        EXPECT_TRUE(client.SendMessage(&message)) << client.GetLastErrorText();
        EXPECT_TRUE(client.Disconnect());
        run.headerText = message.headerText;
    }
    run.written = log->written;
    return run;
}

TEST(SmtpTrace, ShowsEachLineOnceWithDataAsAByteCount) {
    // Lone dots are doubled on the wire: the count is of the bytes that went out, not of the text.
    const std::string body = "secret line one\r\n.\r\nsecret line two\r\n";
    const std::string escapedBody = "secret line one\r\n..\r\nsecret line two\r\n";
    for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
        SCOPED_TRACE(pieceSize);
        const TracedRun run = RunSession(pieceSize, body);
        const std::size_t dataBytes = run.headerText.size() + escapedBody.size();
        const std::vector<Line> expected = {
            {TraceEvent::Received, "220 mx.example.org ready"},
            {TraceEvent::Sent, "HELO " + ChooseHeloName(FullyQualifiedHostName(), "", LocalHostName())},
            {TraceEvent::Received, "250-mx.example.org"},
            {TraceEvent::Received, "250-first"},
            {TraceEvent::Received, "250 last"},
            {TraceEvent::Sent, "MAIL From: <alice@example.org>"},
            {TraceEvent::Received, "250 sender ok"},
            {TraceEvent::Sent, "RCPT TO: <bob@example.org>"},
            {TraceEvent::Received, "250 rcpt ok"},
            {TraceEvent::Sent, "DATA"},
            {TraceEvent::Received, "354 go ahead"},
            {TraceEvent::Sent, "<message data: " + std::to_string(dataBytes) + " bytes>"},
            {TraceEvent::Sent, "."},
            {TraceEvent::Received, "250 queued"},
            {TraceEvent::Sent, "QUIT"},
            {TraceEvent::Received, "221 bye"},
        };
        EXPECT_EQ(run.lines, expected);
        for (const Line& line : run.lines) EXPECT_EQ(line.second.find("secret"), std::string::npos) << line.second;
        // The count is what the wire carried between the 354 and the end-of-data line ".\r\n".
        const std::size_t start = run.written.find("DATA\r\n") + 6;
        const std::size_t end = run.written.find("\r\n.\r\n", start) + 2;
        EXPECT_EQ(end - start, dataBytes);
    }
}

TEST(SmtpTrace, LargeDataIsOneSummaryLine) {
    const std::string body(300 * 1024, 'x');
    const TracedRun run = RunSession(4096, body + "\r\n");
    std::size_t summaries = 0;
    for (const Line& line : run.lines) {
        EXPECT_LT(line.second.size(), 100u);
        if (line.second.starts_with("<message data: ")) ++summaries;
    }
    EXPECT_EQ(summaries, 1u);
}

TEST(SmtpTrace, ARefusalIsShownAndAClearedSinkHearsNothing) {
    const std::vector<std::string> refusal = {"554 go away\r\n"};
    std::vector<Line> lines;
    const auto record = [&lines](TraceEvent event, std::string_view line) { lines.emplace_back(event, line); };

    SmtpClient client("mx.example.org", 25, std::make_unique<ScriptedTransport>(refusal, 4096));
    client.SetTrace(record);
    EXPECT_FALSE(client.Connect());
    EXPECT_EQ(lines, (std::vector<Line>{{TraceEvent::Received, "554 go away"}}));

    lines.clear();
    SmtpClient quiet("mx.example.org", 25, std::make_unique<ScriptedTransport>(refusal, 4096));
    quiet.SetTrace(record);
    quiet.SetTrace({});
    EXPECT_FALSE(quiet.Connect());
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace postrix
