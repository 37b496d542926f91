// The run's message composed and measured before connecting: an attachment that cannot be opened is a
// fault, never a part left out; a whole one is not read into memory, and its part is the one the composed
// body holds.
#include "postrix/delivery/checkedmessage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/tempdirectory.h"

namespace postrix {
namespace {

class Checked : public ::testing::Test {
protected:
    static void Fill(MimeMessage& message) {
        message.sender = "me@example.com";
        message.subject = "Report";
        message.bodyText = "See the file.\r\n";
        message.messageId = "<fixed@example.com>";
        message.AppendRecipient("you@example.org", "", RecipientKind::To);
    }
    static std::string Drain(BodySource& body) {
        std::string all;
        while (body.Next(all)) {}
        return all;
    }
    testing::TempDirectory temp_;
};

TEST_F(Checked, AttachmentGoneAfterTheLookIsAFault) {
    const std::string path = temp_.Write("report.bin", std::string(1000, 'r'));
    CheckedMessage message;
    Fill(message);
    ASSERT_TRUE(message.AddPart(path, ApplicationOctetStream, "", 0, true));
    ASSERT_EQ(::unlink(path.c_str()), 0);
    std::string problem;
    EXPECT_EQ(message.ComposeWhole(problem), CheckedMessage::Fault::Missing);
    EXPECT_EQ(problem, "cannot attach " + path + ": it could no longer be opened (No such file or directory)");
}

TEST_F(Checked, WholeAttachmentsStreamTheComposedBody) {
    const std::string path = temp_.Write("data.bin", std::string(100000, 'd'));
    CheckedMessage message;
    Fill(message);
    ASSERT_TRUE(message.AddPart(path, ApplicationOctetStream, "", 0, true));
    std::string problem;
    ASSERT_EQ(message.ComposeWhole(problem), CheckedMessage::Fault::None) << problem;
    EXPECT_EQ(problem, "");
    EXPECT_EQ(message.bodyText, "") << "nothing held whole";

    MimeMessage composed;
    Fill(composed);
    ASSERT_TRUE(composed.AddPart(path, ApplicationOctetStream, "", 0, true));
    composed.Compose();
    EXPECT_EQ(Drain(*message.OpenBody()), composed.bodyText);
}

}  // namespace
}  // namespace postrix
