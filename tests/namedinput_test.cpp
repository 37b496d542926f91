// Texts and attachments named on the command line: what is read, and the reasons given for what is not.
#include "postrix/delivery/namedinput.h"
#include "postrix/sys/filedescriptor.h"
#include "postrix/sys/textinput.h"
#include "postrix/text/lineends.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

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

// Standard input taken from `fd` while the object lives; the test program's own is put back after.
class StandardInputFrom {
public:
    explicit StandardInputFrom(int fd) : saved_(::dup(STDIN_FILENO)) { ::dup2(fd, STDIN_FILENO); }
    ~StandardInputFrom() { ::dup2(saved_.Get(), STDIN_FILENO); }
    StandardInputFrom(const StandardInputFrom&) = delete;
    StandardInputFrom& operator=(const StandardInputFrom&) = delete;

private:
    FileDescriptor saved_;
};

std::string TextOfSize(std::size_t size) {
    std::string text(size, 'a');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i % 61 == 60 ? '\n' : 'a' + i % 26);
    return text;
}

// Sizes on either side of the limit and of the pieces a read may come in, read from a file (whose size is
// known beforehand), from standard input redirected from a file partly read already, and from a pipe (no
// size at all): each gives the whole text, or says it is too large, alike.
TEST_F(NamedInput, EverySourceReadsTheWholeTextOrRefusesItAlike) {
    struct Case {
        std::size_t size;
        std::size_t limit;
    };
    constexpr std::size_t kPiece = 64 * 1024;
    const Case cases[] = {
        {0, 0},
        {1, 0},
        {1, 1},
        {0, 5},
        {kPiece - 1, kPiece},
        {kPiece, kPiece},
        {kPiece + 1, kPiece},
        {kPiece + 1, kPiece + 1},
        {3 * kPiece + 5, kMaxTextInputSize},
        {3 * kPiece + 5, 3 * kPiece + 4},
        {100, 1'000'000},
    };
    const std::string skipped = "read before: not part of the text\n";
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", limit " + std::to_string(c.limit));
        const std::string text = TextOfSize(c.size);
        const bool fits = c.size <= c.limit;
        const std::string tooLarge = "larger than " + std::to_string(c.limit) + " bytes";

        std::string contents = "stale";
        std::string error;
        EXPECT_EQ(ReadTextInput(temp_.Write("text.txt", text), c.limit, contents, error), fits) << error;
        EXPECT_EQ(contents, fits ? text : "");
        EXPECT_EQ(error, fits ? "" : tooLarge);

        // A file read while it is sent is checked, and examined, in one reading: the same verdict.
        error.clear();
        std::size_t nonUtf8Line = 99;
        std::optional<TextFileFacts> facts;
        EXPECT_EQ(CheckTextFile(temp_.Path() + "/text.txt", c.limit, 0, error, nonUtf8Line, facts), fits) << error;
        EXPECT_EQ(error, fits ? "" : tooLarge);
        EXPECT_EQ(facts.has_value(), fits);
        if (facts) {
            EXPECT_EQ(facts->size, c.size);
            EXPECT_EQ(facts->textSize, WithCrLfLineEnds(text).size());
            EXPECT_EQ(nonUtf8Line, 0u);
        }

        {
            const std::string path = temp_.Write("input.txt", skipped + text);
            const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_TRUE(file.Valid());
            ASSERT_EQ(::lseek(file.Get(), static_cast<off_t>(skipped.size()), SEEK_SET),
                      static_cast<off_t>(skipped.size()));
            const StandardInputFrom redirected(file.Get());
            contents = "stale";
            error.clear();
            EXPECT_EQ(ReadTextInput("-", c.limit, contents, error), fits) << error;
            EXPECT_EQ(contents, fits ? text : "");
            EXPECT_EQ(error, fits ? "" : tooLarge);
        }

        {
            int ends[2];
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            const FileDescriptor reading(ends[0]);
            FileDescriptor writing(ends[1]);
            // The reader may stop early (too large): the writer then meets a closed pipe, and only fails.
            std::thread writer([&writing, &text] {
                std::size_t sent = 0;
                while (sent < text.size()) {
                    const ssize_t done = ::write(writing.Get(), text.data() + sent, text.size() - sent);
                    if (done <= 0) break;
                    sent += static_cast<std::size_t>(done);
                }
                writing.Reset();
            });
            bool read = false;
            {
                const StandardInputFrom redirected(reading.Get());
                contents = "stale";
                error.clear();
                read = ReadTextInput("-", c.limit, contents, error);
            }
            // Whatever the reader left unread is taken here, so that the writer ends.
            std::string rest(4096, '\0');
            while (::read(reading.Get(), rest.data(), rest.size()) > 0) {}
            writer.join();
            EXPECT_EQ(read, fits) << error;
            EXPECT_EQ(contents, fits ? text : "");
            EXPECT_EQ(error, fits ? "" : tooLarge);
        }
    }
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
        {temp_.Write("late.txt", std::string(70000, 'a') + std::string("\0", 1)), 100000,
         "holds a NUL byte (not a text)"},
        {"", 100, "not a usable file name"},
        {std::string("a\0b", 3), 100, "not a usable file name"},
    };
    for (const Case& c : cases) {
        std::string contents = "stale";
        std::string error;
        EXPECT_FALSE(ReadTextInput(c.path, c.limit, contents, error)) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
        EXPECT_EQ(contents, "");
        // A file read while it is sent is refused for the same reasons.
        if (IsStreamableText(c.path)) {
            error.clear();
            std::size_t nonUtf8Line = 0;
            std::optional<TextFileFacts> facts;
            EXPECT_FALSE(CheckTextFile(c.path, c.limit, 0, error, nonUtf8Line, facts)) << c.path;
            EXPECT_EQ(error, c.error) << c.path;
        }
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
