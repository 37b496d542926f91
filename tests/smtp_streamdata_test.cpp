// The data step with a body read in pieces (MailMessage::OpenBody): the size declared with MAIL is what
// follows the 354, and a body that fails, or is no longer the one measured, is never ended with ".", so
// that the server delivers nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "postrix/mail/mailmessage.h"
#include "postrix/smtp/client.h"
#include "postrix/smtp/data.h"
#include "support/scriptedtransport.h"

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

}  // namespace
}  // namespace postrix
