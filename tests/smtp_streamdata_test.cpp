// The data step with a body read in pieces (MailMessage::OpenBody): the size declared with MAIL is what
// follows the 354, and a body that fails, or is no longer the one measured, is never ended with ".", so
// that the server delivers nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "postrix/mail/mailmessage.h"
#include "postrix/mail/mimemessage.h"
#include "postrix/smtp/client.h"
#include "postrix/smtp/data.h"
#include "postrix/sys/clock.h"
#include "support/scriptedtransport.h"
#include "support/tempdirectory.h"

namespace postrix {
namespace {

using testing::ScriptedTransport;

// Yields `text`, then fails as a file that cannot be read further would.
class FailingSource final : public BodySource {
public:
    explicit FailingSource(std::string text) : text_(std::move(text)) {}
    bool Next(std::string& out) override {
        if (given_) return Fail(Fault::Unreadable, "cannot attach /data/x.bin: Input/output error");
        out += text_;
        given_ = true;
        return true;
    }

private:
    std::string text_;
    bool given_ = false;
};

// A body whose every opening is scripted: the first is the measure, the second the send.
class ScriptedBodyMessage : public MailMessage {
public:
    explicit ScriptedBodyMessage(std::vector<std::string> bodies, std::size_t failingOpening = 99)
        : bodies_(std::move(bodies)), failingOpening_(failingOpening) {
        sender = "me@example.org";
        AppendRecipient("you@example.org", "", RecipientKind::To);
    }
    void BuildHeader() override { AppendHeaderLine("Subject: stream"); }
    void BuildBody() override {}
    std::unique_ptr<BodySource> OpenBody() const override {
        const std::size_t opening = openings_++;
        const std::string& text = bodies_[std::min(opening, bodies_.size() - 1)];
        if (opening == failingOpening_) return std::make_unique<FailingSource>(text);
        return std::make_unique<OwnedTextBodySource>(text);
    }

private:
    std::vector<std::string> bodies_;
    std::size_t failingOpening_;
    mutable std::size_t openings_ = 0;
};

const std::string kHeader = "Subject: stream\r\n\r\n";

TEST(StreamedData, SentExactlyAsMeasuredOrNotEnded) {
    const std::string big(300 * 1024, 'b');
    const std::string lines = std::string(1000, 'x') + "\r\n.\r\n" + std::string(200 * 1024, 'y') + "\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> bodies;
        std::size_t failingOpening;
        bool sent;
        std::string detail;  // for a body that was not sent
    };
    const Case cases[] = {
        {"the same body twice", {lines}, 99, true, ""},
        {"a body without its last line end", {big}, 99, true, ""},
        {"shorter when sent",
         {big, big.substr(0, 100 * 1024)},
         99,
         false,
         "the message changed after it was measured: " + std::to_string(kHeader.size() + big.size() + 2) +
             " bytes measured, " + std::to_string(kHeader.size() + 100 * 1024 + 2) + " to send"},
        {"longer when sent", {lines, lines + lines}, 99, false, "the message changed after it was measured"},
        {"fails while sent", {big}, 1, false, "cannot attach /data/x.bin: Input/output error"},
    };
    for (const Case& c : cases) {
        auto transport = std::make_unique<ScriptedTransport>(
            std::vector<std::string>{"220 mx\r\n", "250-mx\r\n250 SIZE\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n",
                                     "250 queued\r\n", "250 queued\r\n", "250 queued\r\n", "250 queued\r\n",
                                     "250 queued\r\n", "250 queued\r\n", "250 queued\r\n", "250 queued\r\n"},
            4096);
        const auto log = transport->Log();
        SmtpClient client("mx.example", 25, std::move(transport));
        client.SetAlwaysEhlo(true);
        ASSERT_TRUE(client.Connect()) << c.name;
        ScriptedBodyMessage message(c.bodies, c.failingOpening);
        EXPECT_EQ(client.SendMessage(&message), c.sent) << c.name << ": " << client.GetLastFailureDetail();

        const std::string& written = log->written;
        const std::string mailSize = "MAIL From: <me@example.org> SIZE=";
        const std::size_t mail = written.find(mailSize);
        const std::size_t dataStart = written.find("DATA\r\n") + 6;
        ASSERT_NE(mail, std::string::npos) << c.name;
        const std::uint64_t declared = std::stoull(written.substr(mail + mailSize.size()));
        if (c.sent) {
            ASSERT_TRUE(written.ends_with("\r\n.\r\n")) << c.name;
            EXPECT_EQ(declared, written.size() - dataStart - 3) << c.name;
            EXPECT_EQ(
                written.substr(dataStart, written.size() - dataStart - 3),
                EscapeData(kHeader) + EscapeData(c.bodies.front()) + (c.bodies.front().ends_with("\r\n") ? "" : "\r\n"))
                << c.name;
            continue;
        }
        // Some of the data went, but never its end: the session is dropped instead.
        EXPECT_GT(written.size(), dataStart + 4096) << c.name;
        EXPECT_FALSE(written.ends_with("\r\n.\r\n")) << c.name;
        EXPECT_EQ(written.find("\r\n.\r\n", dataStart), std::string::npos) << c.name;
        EXPECT_EQ(client.GetLastFailure(), SmtpFailure::BodyUnreadable) << c.name;
        EXPECT_EQ(client.GetLastErrorText(), "Message body unreadable") << c.name;
        EXPECT_TRUE(client.GetLastFailureDetail().starts_with(c.detail))
            << c.name << ": " << client.GetLastFailureDetail();
        EXPECT_FALSE(client.IsConnected()) << c.name;
    }
}

TEST(StreamedData, BodyFailingWhenMeasuredSendsNoMail) {
    auto transport = std::make_unique<ScriptedTransport>(
        std::vector<std::string>{"220 mx\r\n", "250-mx\r\n250 SIZE\r\n", "221 bye\r\n"}, 4096);
    const auto log = transport->Log();
    SmtpClient client("mx.example", 25, std::move(transport));
    client.SetAlwaysEhlo(true);
    ASSERT_TRUE(client.Connect());
    ScriptedBodyMessage message({"text"}, 0);
    EXPECT_FALSE(client.SendMessage(&message));
    EXPECT_EQ(client.GetLastFailure(), SmtpFailure::BodyUnreadable);
    EXPECT_EQ(client.GetLastFailureDetail(), "cannot attach /data/x.bin: Input/output error");
    EXPECT_EQ(log->written.find("MAIL"), std::string::npos);
    EXPECT_TRUE(client.Disconnect()) << "the session is still in step";
}

// Parts of this type do to the file their content names what another process could do between the measure
// of a message and its send: the second time the part is opened, the file is truncated or extended.
constexpr std::int32_t kTamper = 4721;

class TamperingAgent : public MimeContentAgent {
public:
    using MimeContentAgent::MimeContentAgent;
    bool AppendPart(TextRef, TextRef, std::int32_t, bool, std::string&) override { return false; }
    std::unique_ptr<BodySource> OpenPart(TextRef content, TextRef parameters, std::int32_t encoding, bool withFileName,
                                         std::uint32_t lineWidth, const PartFileCheck& check) override {
        const std::string path(content.View());
        const auto separator = path.rfind('#');
        if (++openings_ == 2) {
            EXPECT_EQ(::truncate(path.substr(0, separator).c_str(), std::stol(path.substr(separator + 1))), 0);
        }
        return MimeContentAgent::OpenPart(content, parameters, encoding, withFileName, lineWidth, check);
    }
    std::string GetContentType() const override { return "application/x-tamper"; }
    std::string BuildSubHeader(TextRef, TextRef, std::int32_t, bool) override { return {}; }
    int openings_ = 0;
};

// A real attachment that changes between the measure and the send: the data goes, but never its end.
TEST(StreamedData, AttachmentChangedAfterTheMeasureIsNeverEnded) {
    testing::TempDirectory temp;
    auto owned = std::make_unique<TamperingAgent>(kTamper);
    TamperingAgent* agent = owned.get();
    MimeMessage registrar;
    registrar.RegisterAgent(std::move(owned));
    for (const std::size_t newSize : {100 * 1024, 3 * 1024 * 1024}) {
        agent->openings_ = 0;
        const std::string path = temp.Write("big.bin", std::string(1024 * 1024, 'z'));
        auto transport = std::make_unique<ScriptedTransport>(
            std::vector<std::string>{"220 mx\r\n", "250-mx\r\n250 SIZE\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n"},
            4096);
        const auto log = transport->Log();
        SmtpClient client("mx.example", 25, std::move(transport));
        client.SetAlwaysEhlo(true);
        ASSERT_TRUE(client.Connect());
        MimeMessage message;
        message.sender = "me@example.org";
        message.AppendRecipient("you@example.org", "", RecipientKind::To);
        message.bodyText = "See the file.";
        message.AddPart(path + "#" + std::to_string(newSize), kTamper, "", 0, false);
        message.AddPart(path, ApplicationOctetStream, "", 0, true);
        EXPECT_FALSE(client.SendMessage(&message)) << newSize;
        EXPECT_EQ(client.GetLastFailure(), SmtpFailure::BodyUnreadable) << newSize;
        EXPECT_EQ(client.GetLastFailureDetail(), "cannot attach " + path +
                                                     ": it changed after it was checked (1048576 "
                                                     "bytes then, " +
                                                     std::to_string(newSize) + " now)");
        const std::string& written = log->written;
        const std::size_t dataStart = written.find("DATA\r\n");
        ASSERT_NE(dataStart, std::string::npos);
        EXPECT_EQ(written.find("\r\n.\r\n", dataStart), std::string::npos) << newSize;
        EXPECT_FALSE(client.IsConnected());
    }
}

// The data of one session that sends `message` over a scripted transport: what went between DATA and
// the end of data.
std::string SentData(MailMessage& message) {
    auto transport = std::make_unique<ScriptedTransport>(
        std::vector<std::string>{"220 mx\r\n", "250-mx\r\n250 SIZE\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n",
                                 "250 queued\r\n"},
        4096);
    const auto log = transport->Log();
    SmtpClient client("mx.example", 25, std::move(transport));
    client.SetAlwaysEhlo(true);
    EXPECT_TRUE(client.Connect());
    EXPECT_TRUE(client.SendMessage(&message)) << client.GetLastFailureDetail();
    const std::string& written = log->written;
    const std::size_t start = written.find("DATA\r\n");
    const std::size_t end = written.find("\r\n.\r\n", start);
    if (start == std::string::npos || end == std::string::npos) return "(no data: " + written + ")";
    return written.substr(start + 6, end + 2 - start - 6);
}

// A message sent again (a new session after a refused login, a caller's retry, a queue's) is the same
// message: the same text, parts, boundary, Message-ID and Date, byte for byte.
TEST(StreamedData, MessageSentTwiceSendsTheSameBytes) {
    testing::TempDirectory temp;
    const std::string attachment = temp.Write("report.pdf", std::string(70000, 'r') + "\x01\xff");

    MailMessage plain;
    plain.sender = "me@example.org";
    plain.subject = "Plain";
    plain.AppendRecipient("you@example.org", "", RecipientKind::To);
    plain.bodyText = "Hello,\r\nthe plain body.\r\n";

    MimeMessage textOnly;
    textOnly.sender = "me@example.org";
    textOnly.subject = "Text only";
    textOnly.AppendRecipient("you@example.org", "", RecipientKind::To);
    textOnly.bodyText = "Grüße, and a line long enough to be wrapped at the width of the message text part.\n";

    MimeMessage withFile;
    withFile.sender = "me@example.org";
    withFile.subject = "With a file";
    withFile.AppendRecipient("you@example.org", "", RecipientKind::To);
    withFile.bodyText = "See the report.\n";
    ASSERT_TRUE(withFile.AddPart(attachment, ApplicationOctetStream, "", 0, true));

    const std::vector<std::pair<const char*, MailMessage*>> messages{
        {"MailMessage", &plain}, {"MimeMessage with text", &textOnly}, {"MimeMessage with an attachment", &withFile}};
    std::vector<std::string> first;
    for (const auto& [name, message] : messages) first.push_back(SentData(*message));
    // A retry comes later: a Date made again would differ.
    for (const std::time_t start = CurrentTime(); CurrentTime() == start;) usleep(20000);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto& [name, message] = messages[i];
        EXPECT_EQ(SentData(*message), first[i]) << name;
    }
    EXPECT_NE(first[1].find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << first[1];
    EXPECT_NE(first[2].find("See the report."), std::string::npos) << first[2];
    EXPECT_NE(first[2].find("filename=report.pdf"), std::string::npos) << first[2];
}

}  // namespace
}  // namespace postrix
