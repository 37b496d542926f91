#include "postrix/text/terminaltext.h"

#include <gtest/gtest.h>

#include <string>

namespace postrix {
namespace {

TEST(TerminalLine, KeepsOutTerminalControlAndBoundsTheLength) {
    struct Case {
        std::string text;
        std::size_t maxLength;
        std::string expected;
    };
    const Case cases[] = {
        {"plain text", 100, "plain text"},
        {"a\nb\nc", 100, "a / b / c"},
        {"\x1b[2J\r\t\x7f", 100, "?[2J???"},
        {std::string("nul\0byte", 8), 100, "nul?byte"},
        {"J\xC3\xB6rg \xE2\x82\xAC \xF0\x9F\x98\x80", 100, "J\xC3\xB6rg \xE2\x82\xAC \xF0\x9F\x98\x80"},
        // The C1 controls, in their UTF-8 form and as lone 8-bit bytes: "550 CSI 2J" clears a screen.
        {"550 \xC2\x9B"
         "2J",
         100, "550 ?2J"},
        {"550 \x9B"
         "2J \x1B",
         100, "550 ?2J ?"},
        {"\xC2\x85 next line", 100, "? next line"},
        // Layout: bidirectional overrides and isolates, line and paragraph separators.
        {"a\xE2\x80\xAE"
         "cba\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\xA8\xE2\x80\xA9",
         100, "a?cba?x???"},
        // Malformed UTF-8: over-long, surrogate, above U+10FFFF, cut short, stray continuation byte.
        {"\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xE2\x82 \x80", 100, "?? ??? ???? ?? ?"},
        {"abcdef", 3, "abc..."},
        {"abc", 3, "abc"},
        {"", 0, ""},
        // A character cut by the cap is left out whole.
        {"ab\xE2\x82\xAC", 4, "ab..."},
        {"ab\xE2\x82\xAC", 5, "ab\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TerminalLine(c.text, c.maxLength, " / "), c.expected) << c.text;
    }
}

// The same rule for a text kept whole: nothing cut, LF kept, and bytes that are no UTF-8 shown as U+FFFD.
TEST(TerminalSafeText, ReplacesWhatTheTerminalLineReplaces) {
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"J\xC3\xB6rg \xE2\x82\xAC", "J\xC3\xB6rg \xE2\x82\xAC"},
        {"250-first\n250 second", "250-first\n250 second"},
        {"\x1b[2J\r\t\x7f", "?[2J???"},
        {"550 \xC2\x9B"
         "2J \xC2\x85",
         "550 ?2J ?"},
        {"a\xE2\x80\xAE"
         "cba\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\xA8\xE2\x80\xA9",
         "a?cba?x???"},
        {"550 \x9B"
         "2J caf\xE9",
         "550 " + replacement + "2J caf" + replacement},
        {std::string(5000, 'x'), std::string(5000, 'x')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TerminalSafeText(c.text), c.expected) << c.text;
        // Where the text is UTF-8 the terminal line is the same text with its line breaks as given.
        if (c.expected.find(replacement) == std::string::npos && c.text.size() < 1000) {
            EXPECT_EQ(TerminalLine(c.text, c.text.size(), "\n"), c.expected) << c.text;
        }
    }
}

}  // namespace
}  // namespace postrix
