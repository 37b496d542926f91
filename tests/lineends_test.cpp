// Line ends of outside texts become CR LF, whatever mix they come in.
#include "postrix/cli/lineends.h"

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
