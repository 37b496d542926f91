// What a text file's part depends on, found in one reading of the file: the examination of a text in
// pieces cut anywhere against what the whole-text functions make of the same text, and the refusals of
// a file that is no text to send.
#include "postrix/mail/textfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "postrix/codec/quotedprintable.h"
#include "postrix/codec/utf8lines.h"
#include "postrix/mail/textplain.h"
#include "postrix/text/asciitext.h"
#include "postrix/text/lineends.h"
#include "support/tempdirectory.h"

namespace postrix {
namespace {

// The lines of a text whose line ends are all CR LF that begin with ".".
std::uint64_t DotLines(std::string_view text) {
    std::uint64_t count = 0;
    for (std::size_t at = 0; at < text.size();) {
        count += text[at] == '.' ? 1 : 0;
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string_view::npos) break;
        at = end + 2;
    }
    return count;
}

TEST(TextExamination, InPiecesCutAnywhereAsTheWholeTextIsComposed) {
    const std::string words = "aaaa bbbb cccc dddd eeee .ffff gggg hhhh iiii";
    std::string spaced;
    for (int i = 0; i < 120; ++i) spaced += "wordsword ";
    // clang-format off
    const std::vector<std::string> texts = {
        "",
        "one line",
        "lines\nwith LF\rand CR\r\n",
        ".\n.dot\n\r.after a CR\r..\r",
        "ends with a bare CR\r",
        "\r\n\r\n.\r\n",
        words + "\n" + words,
        "   leading blanks " + words + "   \n",
        std::string(998, 'x') + "\r\n" + std::string(998, '.') + "\n",
        std::string(999, 'x') + "\n",
        spaced + "\n" + spaced,
        std::string(1200, 'w') + "\n",
        "caf\xC3\xA9 " + words + "\n",
        "caf\xE9\nline two\n\xE9",
        std::string("NUL \0 in the text\n", 18),
        "the --BOUNDARY-- in it\n",
        "half a --BOUNDAR\nY\n",
    };
    // clang-format on
    for (const std::string& text : texts) {
        for (const std::uint32_t width : {0u, 20u}) {
            const std::string wrapped = TextPlainAgent::WrapText(WithCrLfLineEnds(text), width);
            for (std::size_t piece = 1; piece <= text.size() + 1; ++piece) {
                SCOPED_TRACE("\"" + text.substr(0, 24) + "\", width " + std::to_string(width) + ", pieces of " +
                             std::to_string(piece));
                TextExamination examination(width, "--BOUNDARY--");
                for (std::size_t at = 0; at < text.size(); at += piece)
                    examination.Feed(std::string_view(text).substr(at, piece));
                TextFileFacts facts;
                examination.Finish(facts);
                EXPECT_EQ(facts.ascii, !HoldsNonAscii(text));
                EXPECT_EQ(facts.firstNonUtf8Line, FirstNonUtf8Line(text));
                EXPECT_EQ(facts.utf8, FirstNonUtf8Line(text) == 0);
                EXPECT_EQ(facts.holdsNul, text.find('\0') != std::string::npos);
                EXPECT_EQ(facts.sevenBit, IsSevenBitText(wrapped));
                EXPECT_EQ(facts.endsLine, !text.empty() && (text.back() == '\r' || text.back() == '\n'));
                EXPECT_EQ(facts.holdsSought, text.find("--BOUNDARY--") != std::string::npos);
                EXPECT_EQ(facts.sought, "--BOUNDARY--");
                EXPECT_EQ(facts.width, width);
                if (facts.sevenBit) {
                    EXPECT_EQ(facts.textSize, wrapped.size());
                    EXPECT_EQ(facts.dotLines, DotLines(wrapped));
                }
            }
        }
    }
}

class ExamineTextFileTest : public ::testing::Test {
protected:
    testing::TempDirectory temp_;
};

// Reading stops at the first block that shows a refusal, a block being checked for its size before its
// bytes: a NUL in a block before the one that passes the limit is what is named, and the other way round.
TEST_F(ExamineTextFileTest, RefusalsNameTheFirstFaultRead) {
    constexpr std::size_t kBlock = 64 * 1024;
    struct Case {
        const char* name;
        std::string text;
        TextFileLimits limits;
        std::string why;  // empty: examined
    };
    const std::string nul(1, '\0');
    const std::string block(kBlock, 'a');
    // clang-format off
    const Case cases[] = {
        {"fits the limit", block + "b", {kBlock + 1, true}, ""},
        {"one byte over", block + "bc", {kBlock + 1, true}, "larger than 65537 bytes"},
        {"over in the first block", "abc", {2, true}, "larger than 2 bytes"},
        {"NUL in the last byte", block + "b" + nul, {UINT64_MAX, true}, "holds a NUL byte (not a text)"},
        {"NUL, then too large", "a" + nul + block + block, {kBlock + 10, true}, "holds a NUL byte (not a text)"},
        {"too large in the block of the NUL", block + nul + block, {kBlock + 10, true}, "larger than 65546 bytes"},
        {"NUL taken when not refused", "a" + nul, {UINT64_MAX, false}, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        const std::string path = temp_.Write("text.txt", c.text);
        std::string why;
        const std::optional<TextFileFacts> facts = ExamineTextFile(path, 0, why, {}, c.limits);
        EXPECT_EQ(facts.has_value(), c.why.empty()) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
        if (facts) {
            EXPECT_EQ(facts->size, c.text.size()) << c.name;
            EXPECT_EQ(facts->identity.has_value(), true) << c.name;
        }
    }
    std::string why;
    EXPECT_FALSE(ExamineTextFile(temp_.Path() + "/missing.txt", 0, why));
    EXPECT_EQ(why, "No such file or directory");
}

}  // namespace
}  // namespace postrix
