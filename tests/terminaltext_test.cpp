#include "platform/terminaltext.h"

#include <gtest/gtest.h>

#include <string>

namespace postrix {
namespace {

TEST(TerminalLine, KeepsOutTerminalControlAndBoundsTheLength) {
    struct Case {
        std::string text;
        std::size_t maxLength;
        bool asciiOnly;
        std::string expected;
    };
    const Case cases[] = {
        {"plain text", 100, true, "plain text"},
        {"a\nb\nc", 100, false, "a / b / c"},
        {"\x1b[2J\r\t\x7f", 100, false, "?[2J???"},
        {std::string("nul\0byte", 8), 100, false, "nul?byte"},
        {"J\xC3\xB6rg", 100, false, "J\xC3\xB6rg"},
        {"J\xC3\xB6rg", 100, true, "J??rg"},
        {"\xC2\x9B" "31m", 100, true, "??31m"},
        {"abcdef", 3, false, "abc..."},
        {"abc", 3, false, "abc"},
        {"", 0, false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TerminalLine(c.text, c.maxLength, c.asciiOnly, " / "), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace postrix
