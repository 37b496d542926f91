// Texts and attachments named on the command line: what is read, and the reasons given for what is not.
#include "postrix/cli/namedinput.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/tempdirectory.h"

namespace postrix {
namespace {

class NamedInput : public ::testing::Test {
protected:
    testing::TempDirectory temp_;
};

TEST_F(NamedInput, TextIsReadUnchangedUpToTheLimit) {
    const std::string text = "line one\nline two\r\n\n.\nlast line without end \xC3\xA9";
    const std::string path = temp_.Write("text.txt", text);
    std::string contents;
    std::string error;
    ASSERT_TRUE(ReadTextInput(path, text.size(), contents, error)) << error;
    EXPECT_EQ(contents, text);
    ASSERT_TRUE(ReadTextInput(temp_.Write("empty.txt", ""), 10, contents, error)) << error;
    EXPECT_EQ(contents, "");
    // A large text crosses many reads.
    const std::string big(1024 * 1024 + 17, 'x');
    ASSERT_TRUE(ReadTextInput(temp_.Write("big.txt", big), kMaxTextInputSize, contents, error)) << error;
    EXPECT_EQ(contents, big);
}

TEST_F(NamedInput, TextRefusalsSayWhy) {
    ASSERT_EQ(::mkdir((temp_.Path() + "/dir").c_str(), 0700), 0);
    struct Case {
        std::string path;
        std::size_t limit;
        std::string error;
    };
    const Case cases[] = {
        {temp_.Path() + "/missing.txt", 100, "No such file or directory"},
        {temp_.Path() + "/dir", 100, "is a directory"},
        {temp_.Write("long.txt", "12345678901"), 10, "larger than 10 bytes"},
        {temp_.Write("binary.txt", std::string("ab\0cd", 5)), 100, "holds a NUL byte (not a text)"},
        {"", 100, "not a usable file name"},
        {std::string("a\0b", 3), 100, "not a usable file name"},
    };
    for (const Case& c : cases) {
        std::string contents = "stale";
        std::string error;
        EXPECT_FALSE(ReadTextInput(c.path, c.limit, contents, error)) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
        EXPECT_EQ(contents, "");
    }
}

TEST_F(NamedInput, AttachmentsMustBeReadableRegularFiles) {
    ASSERT_EQ(::mkdir((temp_.Path() + "/dir").c_str(), 0700), 0);
    const std::string fifo = temp_.Path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    EXPECT_TRUE(CheckAttachable(temp_.Write("data.bin", std::string("\0\1\2", 3)), error)) << error;
    EXPECT_TRUE(CheckAttachable(temp_.Write("empty.bin", ""), error)) << error;

    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {temp_.Path() + "/missing.bin", "No such file or directory"},
        {temp_.Path() + "/dir", "is a directory"},
        {fifo, "not a regular file"},  // and the check did not wait for a writer
        {"/dev/null", "not a regular file"},
        {"", "not a usable file name"},
    };
    for (const Case& c : cases) {
        error.clear();
        EXPECT_FALSE(CheckAttachable(c.path, error)) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
    }
}

}  // namespace
}  // namespace postrix
