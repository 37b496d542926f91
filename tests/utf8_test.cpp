// The UTF-8 check a text declared UTF-8 must pass, and character counting.
#include "postrix/codec/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace postrix {
namespace {

TEST(Utf8, ValidOnlyWhenWellFormed) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"empty", "", true},
        {"ASCII with NUL and DEL", std::string("a\0b\x7F", 4), true},
        {"German",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         true},
        {"Japanese", "\xE6\x97\xA5\xE6\x9C\xAC", true},
        {"emoji", "\xF0\x9F\x93\xA7", true},
        {"smallest and largest of each length",
         "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true},
        {"Latin-1 byte", "caf\xE9", false},
        {"stray continuation byte", "a\x80", false},
        {"lead byte at the end", "ab\xC3", false},
        {"three-byte character cut short", "\xE6\x97", false},
        {"lead byte followed by ASCII",
         "\xC3"
         "A",
         false},
        {"overlong two bytes (C0, C1)", "\xC0\xAF", false},
        {"overlong NUL", "\xC1\x80", false},
        {"overlong three bytes", "\xE0\x9F\xBF", false},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"F5 and above are no lead bytes", "\xF5\x80\x80\x80", false},
        {"FE and FF", "\xFE\xFF", false},
        {"third byte not a continuation",
         "\xE6\x97"
         "A",
         false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.name;
    // ASCII is passed over eight bytes at a time: each case again at every offset from such a run, with
    // ASCII after it, which keeps a valid text valid and an invalid one invalid.
    for (const Case& c : cases) {
        for (std::size_t before = 0; before <= 17; ++before) {
            const std::string text = std::string(before, 'a') + c.text + std::string(9, 'z');
            EXPECT_EQ(IsValidUtf8(text), c.valid) << c.name << " after " << before << " ASCII bytes";
        }
    }
}

// Fed in pieces cut anywhere, after ASCII runs of every length around the sixteen bytes passed over at a
// time, the check gives the whole text's verdict and names the byte where the text went wrong.
TEST(Utf8, ValidatorInPiecesNamesTheByteOfTheFault) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
        std::size_t faultAt;  // when not valid
    };
    // clang-format off
    const Case cases[] = {
        {"empty", "", true, 0},
        {"mixed scripts", "Gr\xC3\xBC\xC3\x9F \xE6\x97\xA5 \xF0\x9F\x93\xA7", true, 0},
        {"Latin-1 byte, taken for a lead byte", "caf\xE9 ok", false, 4},
        {"stray continuation byte", "ab\x80", false, 2},
        {"lead byte cut by an LF", "\xC3\nA", false, 1},
        {"second byte out of range", "\xE0\x9F\xBF", false, 1},
        {"third byte not a continuation", "\xE6\x97" "A", false, 2},
        {"cut short by the end", "ab\xF0\x9F\x93", false, 5},
        {"lead byte not allowed", "\xC1\x80", false, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (const std::size_t before : {0, 1, 15, 16, 17, 31, 33}) {
            const std::string text = std::string(before, 'a') + c.text;
            for (std::size_t piece = 1; piece <= text.size() + 1; ++piece) {
                Utf8Validator validator;
                bool fedWell = true;
                for (std::size_t at = 0; at < text.size(); at += piece)
                    fedWell = validator.Feed(std::string_view(text).substr(at, piece)) && fedWell;
                const bool valid = validator.Finish();
                EXPECT_EQ(valid, c.valid) << c.name << " after " << before << ", pieces of " << piece;
                EXPECT_TRUE(fedWell || !valid) << c.name;
                if (!c.valid) {
                    EXPECT_EQ(validator.FaultAt(), before + c.faultAt) << c.name << ", pieces of " << piece;
                }
            }
        }
    }
}

TEST(Utf8, CountsCharactersNotBytes) {
    EXPECT_EQ(Utf8CharacterCount(""), 0u);
    EXPECT_EQ(Utf8CharacterCount("abc"), 3u);
    EXPECT_EQ(Utf8CharacterCount("Gr\xC3\xBC\xC3\x9F"
                                 "e"),
              5u);
    EXPECT_EQ(Utf8CharacterCount("\xE6\x97\xA5\xF0\x9F\x93\xA7"), 2u);
}

}  // namespace
}  // namespace postrix
