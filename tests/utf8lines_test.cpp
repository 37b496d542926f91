// The first line of a text that is not UTF-8, found in the whole text, or in blocks cut anywhere as a text
// file is examined.
#include "postrix/codec/utf8lines.h"

#include <gtest/gtest.h>

#include <string>

#include "postrix/mail/textfile.h"

namespace postrix {
namespace {

TEST(Utf8Lines, FirstLineNotUtf8WholeOrInBlocksCutAnywhere) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t line;
    };
    const std::string longLine = std::string(300, 'a') + "\xC3\xA9" + std::string(300, 'b') + "\n";
    // Lines of every length up to past a word, of bytes one bit from an LF, some with no content at all.
    std::string manyLines;
    for (std::size_t length = 0; length < 39; ++length) {
        for (std::size_t i = 0; i < length; ++i) manyLines += "\x0B\x0E\x08x"[i % 4];
        manyLines += length % 5 == 0 ? "\n\n" : "\n";
    }
    const Case cases[] = {
        {"many lines, then a bad one", manyLines + "caf\xE9\n", 48},
        {"empty", "", 0},
        {"ASCII lines", "one\ntwo\r\nthree", 0},
        {"UTF-8 throughout", "caf\xC3\xA9\n\xE6\x97\xA5\n", 0},
        {"Latin-1 on the first line", "caf\xE9\nok\n", 1},
        {"Latin-1 on the third", "one\ntwo\ncaf\xE9\n", 3},
        {"on the last line, which has no LF", "one\ntwo\ncaf\xE9", 3},
        {"a character cut by an LF", "one\n\xE6\x97\n\xA5\n", 2},
        {"long lines, then a bad one", longLine + longLine + "\xFF\n" + longLine, 3},
        {"empty lines before it", "\n\n\n\xC0\xAF", 4},
        {"after CR line ends, which are no LF", "one\r\ntwo\rthree\r\xE9\n", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FirstNonUtf8Line(c.text), c.line) << c.name;
        for (std::size_t block = 1; block <= c.text.size() + 1; ++block) {
            TextExamination examination(0);
            for (std::size_t at = 0; at < c.text.size(); at += block)
                examination.Feed(std::string_view(c.text).substr(at, block));
            TextFileFacts facts;
            examination.Finish(facts);
            EXPECT_EQ(facts.firstNonUtf8Line, c.line) << c.name << ", blocks of " << block;
            EXPECT_EQ(facts.utf8, c.line == 0) << c.name << ", blocks of " << block;
        }
    }
}

}  // namespace
}  // namespace postrix
