// Reading a whole file through InputFile: every size around the limit and around the pieces a read may
// come in, from the start, from a position partly read already, and from a pipe that has no size.
#include "postrix/sys/inputfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "postrix/sys/filedescriptor.h"
#include "support/tempdirectory.h"

namespace postrix {
namespace {

// Fills the text with bytes cycling 0, 1, ..., 250, 0, ..., so NUL bytes occur and a piece copied
// to the wrong place changes the content. Size 3, for example, gives bytes 0, 1, 2.
std::string TextOfSize(std::size_t size) {
    std::string text(size, 'a');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i % 251);  // NUL bytes included
    return text;
}

// One pairing of file size and ReadAll limit. A case fits when size <= limit, so {kPiece, kPiece}
// fits and {kPiece + 1, kPiece} does not.
struct SizeCase {
    std::size_t size;
    std::size_t limit;
};

// The sizes lie one below, at and one above this 16 KiB step, and at five steps plus three, so
// each boundary between pieces a read may return is crossed.
constexpr std::size_t kPiece = 16 * 1024;
constexpr SizeCase kSizeCases[] = {
    {0, 0},
    {1, 0},
    {1, 1},
    {0, 5},
    {kPiece - 1, kPiece},
    {kPiece, kPiece},
    {kPiece + 1, kPiece},
    {kPiece + 1, kPiece + 1},
    {5 * kPiece + 3, 1024 * 1024},
    {5 * kPiece + 3, 5 * kPiece + 2},
    {5 * kPiece + 3, 5 * kPiece + 3},
};

class InputFileReadAll : public ::testing::Test {
protected:
    testing::TempDirectory temp_;
};

// Each case runs twice: from offset zero, and after ReadFull has consumed a prefix. When the limit
// equals the size, prefix plus text exceeds it, so only the rest may be measured against the
// limit.
TEST_F(InputFileReadAll, ReadsTheRestOfAFileOrSaysItIsTooLarge) {
    const std::string skipped = "read before";
    for (const SizeCase& c : kSizeCases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", limit " + std::to_string(c.limit));
        const std::string text = TextOfSize(c.size);
        const bool fits = c.size <= c.limit;
        const std::string tooLarge = "larger than " + std::to_string(c.limit) + " bytes";
        for (const bool partlyRead : {false, true}) {
            SCOPED_TRACE(partlyRead ? "partly read before" : "from the start");
            std::optional<InputFile> file = InputFile::Open(temp_.Write("f.bin", (partlyRead ? skipped : "") + text));
            ASSERT_TRUE(file.has_value());
            if (partlyRead) {
                std::string first(skipped.size(), '\0');
                std::size_t got = 0;
                ASSERT_TRUE(file->ReadFull(first.data(), first.size(), got));
                ASSERT_EQ(first, skipped);
            }
            // Seeded with "stale" so the checks prove ReadAll replaces its output: the whole text
            // on success, an empty string on refusal.
            std::string contents = "stale";
            std::string error;
            EXPECT_EQ(file->ReadAll(c.limit, contents, error), fits) << error;
            EXPECT_EQ(contents, fits ? text : "");
            EXPECT_EQ(error, fits ? "" : tooLarge);
        }
    }
}

// A pipe gives no size in advance, so ReadAll must learn the length by reading to end-of-file. A
// writer thread feeds the text so that texts larger than the pipe's buffer cannot block the test.
TEST_F(InputFileReadAll, ReadsAPipeWithNoSizeAlike) {
    for (const SizeCase& c : kSizeCases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", limit " + std::to_string(c.limit));
        const std::string text = TextOfSize(c.size);
        const bool fits = c.size <= c.limit;
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        InputFile reading(ends[0]);
        FileDescriptor writing(ends[1]);
        std::thread writer([&writing, &text] {
            std::size_t sent = 0;
            while (sent < text.size()) {
                const ssize_t done = ::write(writing.Get(), text.data() + sent, text.size() - sent);
                if (done <= 0) break;
                sent += static_cast<std::size_t>(done);
            }
            // Closing the write end is what gives the reader end-of-file, and so lets ReadAll
            // finish.
            writing.Reset();
        });
        std::string contents = "stale";
        std::string error;
        const bool read = reading.ReadAll(c.limit, contents, error);
        // Whatever was left unread (the text was too large) is taken here, so that the writer ends.
        std::string rest(4096, '\0');
        while (reading.Read(rest.data(), rest.size()) > 0) {}
        writer.join();
        EXPECT_EQ(read, fits) << error;
        EXPECT_EQ(contents, fits ? text : "");
        EXPECT_EQ(error, fits ? "" : "larger than " + std::to_string(c.limit) + " bytes");
    }
}

TEST_F(InputFileReadAll, AFileNotOpenIsAFailure) {
    // A default-constructed InputFile holds no descriptor. ReadAll then fails with "not open" and
    // still empties its output.
    InputFile closed;
    std::string contents = "stale";
    std::string error;
    EXPECT_FALSE(closed.ReadAll(100, contents, error));
    EXPECT_EQ(error, "not open");
    EXPECT_EQ(contents, "");
}

}  // namespace
}  // namespace postrix
