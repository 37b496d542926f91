// The run's message composed before connecting: an attachment that cannot be read whole is a fault, never a
// part left out or sent short; a whole one is composed once, and sending composes nothing again.
#include "postrix/cli/checkedmessage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "support/tempdirectory.h"

namespace postrix {
namespace {

// Parts of this type do to the file their content names what another process could do between the look
// at an attachment and its read: truncate it, or delete it. They append nothing themselves.
constexpr std::int32_t kTamperTruncate = 4711;
constexpr std::int32_t kTamperDelete = 4712;

class TamperingAgent : public MimeContentAgent {
public:
    using MimeContentAgent::MimeContentAgent;
    bool AppendPart(TextRef content, TextRef, std::int32_t, bool, std::string&) override {
        const std::string path(content.View());
        const int done = TypeId() == kTamperTruncate ? ::truncate(path.c_str(), 10) : ::unlink(path.c_str());
        EXPECT_EQ(done, 0) << path;
        return false;
    }
    std::string GetContentType() const override { return "application/x-tamper"; }
    std::string BuildSubHeader(TextRef, TextRef, std::int32_t, bool) override { return {}; }
};

class Checked : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        MimeMessage registrar;
        registrar.RegisterAgent(std::make_unique<TamperingAgent>(kTamperTruncate));
        registrar.RegisterAgent(std::make_unique<TamperingAgent>(kTamperDelete));
    }
    static void Fill(CheckedMessage& message) {
        message.sender = "me@example.com";
        message.subject = "Report";
        message.bodyText = "See the file.\r\n";
        message.AppendRecipient("you@example.org", "", RecipientKind::To);
    }
    testing::TempDirectory temp_;
};

TEST_F(Checked, AttachmentChangedAfterTheLookIsAFault) {
    struct Case {
        std::int32_t tamper;
        CheckedMessage::Fault fault;
        std::string problem;
    };
    const std::string path = temp_.Path() + "/report.bin";
    const Case cases[] = {
        {kTamperTruncate, CheckedMessage::Fault::ReadFailed,
         "cannot attach " + path + ": only 10 of its 1000 bytes could be read"},
        {kTamperDelete, CheckedMessage::Fault::Missing, "cannot attach " + path + ": it could no longer be opened"},
    };
    for (const Case& c : cases) {
        temp_.Write("report.bin", std::string(1000, 'r'));
        CheckedMessage message;
        Fill(message);
        ASSERT_TRUE(message.AddPart(path, c.tamper, "", 0, false));
        ASSERT_TRUE(message.AddPart(path, ApplicationOctetStream, "", 0, true));
        std::string problem;
        EXPECT_EQ(message.ComposeWhole(problem), c.fault) << c.problem;
        EXPECT_EQ(problem, c.problem);
    }
}

TEST_F(Checked, WholeAttachmentsAreComposedOnce) {
    const std::string path = temp_.Write("data.bin", std::string(100, 'd'));
    CheckedMessage message;
    Fill(message);
    ASSERT_TRUE(message.AddPart(path, ApplicationOctetStream, "", 0, true));
    // A file that reports no size but has content, as those under /proc: sent as it is read.
    ASSERT_TRUE(message.AddPart("/proc/self/status", ApplicationOctetStream, "", 0, true));
    std::string problem;
    ASSERT_EQ(message.ComposeWhole(problem), CheckedMessage::Fault::None) << problem;
    EXPECT_EQ(problem, "");
    const std::string body = message.bodyText;
    const std::string boundary = message.boundary;
    EXPECT_NE(body.find("ZGRkZGRk"), std::string::npos) << "the file's base64";

    // Sending composes again: the same body and boundary, and no file read a second time.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    message.Compose();
    EXPECT_EQ(message.bodyText, body);
    EXPECT_EQ(message.boundary, boundary);
    EXPECT_NE(message.headerText.find("boundary=" + boundary), std::string::npos) << message.headerText;
}

TEST(Base64DataLength, CountsBytesNotCharacters) {
    struct Case {
        std::string encoded;
        std::uint64_t bytes;
    };
    const Case cases[] = {
        {"", 0}, {"\r\n\r\n", 0}, {"YQ==\r\n", 1}, {"YWI=", 2}, {"YWJj", 3}, {"YWJj\r\nZA==\r\n\r\n", 4},
    };
    for (const Case& c : cases) EXPECT_EQ(Base64DataLength(c.encoded), c.bytes) << c.encoded;
}

}  // namespace
}  // namespace postrix
