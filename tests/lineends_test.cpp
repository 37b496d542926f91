// Line ends of outside texts become CR LF, whatever mix they come in.
#include "postrix/text/lineends.h"

#include <gtest/gtest.h>

#include <string>

namespace postrix {
namespace {

TEST(LineEnds, EveryKindBecomesCrLf) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"no end", "no end"},
        {"a\nb\n", "a\r\nb\r\n"},
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"a\rb\r", "a\r\nb\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"\r\r\n\n\r", "\r\n\r\n\r\n\r\n"},
        {"mixed\r\nlf\nlast", "mixed\r\nlf\r\nlast"},
        {".\n..\n", ".\r\n..\r\n"},  // dots are the sender's business, not this one's
        {"tab\tand \xC3\xA9\n", "tab\tand \xC3\xA9\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(WithCrLfLineEnds(c.text), c.expected) << ::testing::PrintToString(c.text);
}

// The conversion that keeps a text already in CR LF gives what the copying one gives, for every kind of
// line end; and it is asked of the text whether it is in CR LF already exactly when converting would not
// change it.
TEST(LineEnds, TextInCrLfAlreadyIsKeptAndEveryOtherConvertedAlike) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"no end", "no end"},
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"a\r\nlast without end", "a\r\nlast without end"},
        {"\r\n", "\r\n"},
        {"a\nb\n", "a\r\nb\r\n"},
        {"a\rb\r", "a\r\nb\r\n"},
        {"ends in a bare CR\r", "ends in a bare CR\r\n"},
        {"\nstarts in a bare LF", "\r\nstarts in a bare LF"},
        {"a\r\nb\nc\r\n", "a\r\nb\r\nc\r\n"},
        {"a\r\nb\rc\r\n", "a\r\nb\r\nc\r\n"},
        {"\n\r", "\r\n\r\n"},
        {"\r\r\n", "\r\n\r\n"},
        {"\r\n\n", "\r\n\r\n"},
        {std::string(5000, 'x') + "\r\n" + std::string(5000, 'y'),
         std::string(5000, 'x') + "\r\n" + std::string(5000, 'y')},
        {std::string(5000, 'x') + "\n" + std::string(5000, 'y'),
         std::string(5000, 'x') + "\r\n" + std::string(5000, 'y')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text.substr(0, 40)));
        EXPECT_EQ(HasOnlyCrLfLineEnds(c.text), c.text == c.expected);
        EXPECT_EQ(IntoCrLfLineEnds(c.text), c.expected);
        EXPECT_EQ(IntoCrLfLineEnds(c.text), WithCrLfLineEnds(c.text));
    }
}

TEST(LineEnds, TextInCrLfAlreadyIsMovedNotCopied) {
    std::string text;
    for (int i = 0; i < 10000; ++i) text += "line\r\n";
    const std::string copy = text;
    const char* const buffer = text.data();
    const std::string result = IntoCrLfLineEnds(std::move(text));
    EXPECT_EQ(result.data(), buffer);
    EXPECT_EQ(result, copy);
}

TEST(LineEnds, LongTextIsConvertedWhole) {
    std::string text;
    std::string expected;
    for (int i = 0; i < 100000; ++i) {
        text += "line\n";
        expected += "line\r\n";
    }
    EXPECT_EQ(WithCrLfLineEnds(text), expected);
}

}  // namespace
}  // namespace postrix
