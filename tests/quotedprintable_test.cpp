// Quoted-printable text bodies and the test that decides when a text needs them.
#include "postrix/codec/quotedprintable.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace postrix {
namespace {

// Worked limits: 77 characters give 75 of them plus a soft "=" (76 in all), then "aa". With 74 "a"
// and then é, "=C3" would run to 77, so the whole triple moves to the next line. With 73 "a" and
// "=", the "=3D" ends the text at exactly 76, so no soft break is needed.
TEST(QuotedPrintable, EncodesByTheRules) {
    // a74 and a75 are the lengths just below the 76-character limit, where one more byte forces a
    // soft break.
    const std::string a74(74, 'a');
    const std::string a75(75, 'a');
    struct Case {
        const char* name;
        std::string text;
        std::string encoded;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"plain ASCII", "Hello, world.", "Hello, world."},
        {"equals sign", "a=b", "a=3Db"},
        {"UTF-8",
         "Gr\xC3\xBC\xC3\x9F"
         "e aus K\xC3\xB6ln",
         "Gr=C3=BC=C3=9Fe aus K=C3=B6ln"},
        {"NUL and escape", std::string("a\0b\x1b", 4), "a=00b=1B"},
        {"DEL", "a\x7f", "a=7F"},
        {"blank at a line end", "end \r\nnext\t\r\nlast ", "end=20\r\nnext=09\r\nlast=20"},
        {"blanks inside stay", "a \tb", "a \tb"},
        {"every line break becomes CR LF", "a\nb\rc\r\nd\n\ne", "a\r\nb\r\nc\r\nd\r\n\r\ne"},
        {"leading dot left to the transmission", ".\r\n.x", ".\r\n.x"},
        {"76 characters fit", std::string(76, 'a'), std::string(76, 'a')},
        {"77 characters are cut", std::string(77, 'a'), a75 + "=\r\naa"},
        {"a triple is never cut", a74 + "\xC3\xA9", a74 + "=\r\n=C3=A9"},
        {"a triple may end the line at 76", std::string(73, 'a') + "=", std::string(73, 'a') + "=3D"},
        {"blank before a soft break stays literal", a75 + " b", a75 + "=\r\n b"},
        {"blank at the end of a long line", a75 + " ", a75 + "=\r\n=20"},
        {"soft breaks restart at hard ones", a75 + "\r\n" + a75 + "a", a75 + "\r\n" + a75 + "a"},
    };
    for (const Case& c : cases) EXPECT_EQ(EncodeQuotedPrintable(c.text), c.encoded) << c.name;
}

// 2000 "w" followed by CR LF, then 1000 bytes 0xE2 that each encode to "=E2". The loop splits on
// CR LF and checks each line is at most 76. It drops a soft break's "=" and marks each hard line
// end with "|".
TEST(QuotedPrintable, LongWordsAreCutIntoLinesOf76) {
    const std::string word(2000, 'w');
    const std::string encoded = EncodeQuotedPrintable(word + "\r\n" + std::string(1000, '\xE2'));
    std::size_t lines = 0;
    std::string joined;
    for (std::size_t at = 0; at <= encoded.size();) {
        std::size_t end = encoded.find("\r\n", at);
        if (end == std::string::npos) end = encoded.size();
        const std::string line = encoded.substr(at, end - at);
        EXPECT_LE(line.size(), 76u) << lines;
        joined += line.ends_with('=') ? line.substr(0, line.size() - 1) : line + "|";
        ++lines;
        // After the last line, end equals encoded.size(), so at goes past it and the loop stops.
        // The final line also gets a "|", hence expected + "|".
        at = end + 2;
    }
    // Unfolded, the soft breaks are gone and the one hard break stays.
    std::string expected = word + "|";
    for (int i = 0; i < 1000; ++i) expected += "=E2";
    EXPECT_EQ(joined, expected + "|");
}

// Control bytes are allowed, but NUL and bytes of 0x80 and above are not, and no line may exceed
// 998 octets. A bare LF ends a line just as CR LF does.
TEST(QuotedPrintable, SevenBitTextIsShortLinesOfAsciiWithoutNul) {
    struct Case {
        const char* name;
        std::string text;
        bool sevenBit;
    };
    const Case cases[] = {
        {"empty", "", true},
        {"ASCII with controls", "Hello\tthere\x1b\r\n", true},
        {"8-bit byte", "caf\xE9", false},
        {"UTF-8", "\xC3\xA9", false},
        {"NUL", std::string("a\0", 2), false},
        {"998 octets", std::string(998, 'a'), true},
        {"999 octets", std::string(999, 'a'), false},
        {"998 octets per line, CR LF", std::string(998, 'a') + "\r\n" + std::string(998, 'b'), true},
        {"998 octets per line, bare LF", std::string(998, 'a') + "\n" + std::string(998, 'b'), true},
        {"999 on the second line", "a\r\n" + std::string(999, 'b'), false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSevenBitText(c.text), c.sevenBit) << c.name;
}

// The text part of a large file is encoded piece by piece; a piece may end after a CR, between CR and LF,
// right before a blank that ends a line, or in the middle of a line that needs a soft break.
TEST(QuotedPrintableEncoder, AnyCutGivesTheWholeTextEncoding) {
    // Any of the three pieces may be empty. The encoder must hold back a trailing CR, a trailing
    // blank and its column across Feed calls, and Finish must emit what is still held.
    const auto inPieces = [](std::string_view text, std::size_t first, std::size_t second) {
        QuotedPrintableEncoder encoder;
        std::string out;
        encoder.Feed(text.substr(0, first), out);
        encoder.Feed(text.substr(first, second - first), out);
        encoder.Feed(text.substr(second), out);
        encoder.Finish(out);
        return out;
    };
    const std::string texts[] = {
        "",
        "a",
        "end \r\nnext\t\r\nlast ",
        "a\nb\rc\r\nd\n\ne\r",
        "\r\r\n\n\r",
        std::string(74, 'a') + "\xC3\xA9 \r\n" + std::string(75, 'b') + " ",
        std::string(75, 'a') + "=\r\n" + std::string(76, 'c') + "\t",
    };
    // Every pair of cut positions in small texts.
    for (const std::string& text : texts) {
        // The one-shot encoding is the reference that every split must reproduce.
        const std::string whole = EncodeQuotedPrintable(text);
        // Every pair of cut points is tried, which is quadratic in length but cheap for texts of
        // at most about 155 bytes.
        for (std::size_t first = 0; first <= text.size(); ++first) {
            for (std::size_t second = first; second <= text.size(); ++second) {
                ASSERT_EQ(inPieces(text, first, second), whole) << "cut at " << first << " and " << second;
            }
        }
    }
    // Larger texts of the bytes that matter, in pieces of sizes around a round piece size.
    std::mt19937 random(3);
    // The literal holds nine characters, so the tenth byte taken is its terminating NUL, which
    // puts NUL bytes into the mix as well.
    const std::string alphabet("ab \t\r\n=\xE9.", 10);
    for (std::size_t size : {4094, 4095, 4096, 4097, 4098, 3 * 4096 + 1}) {
        std::string text(size, ' ');
        // The fixed seed 3 makes every run produce the same texts.
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        const std::string whole = EncodeQuotedPrintable(text);
        // Pieces near 4096 cut close to a round buffer size, while pieces of 1 and 2 cut almost
        // everywhere.
        for (std::size_t piece : {4094, 4095, 4096, 4097, 4098, 1, 2}) {
            QuotedPrintableEncoder encoder;
            std::string out;
            // The last piece may be shorter, because substr clamps its length to what is left.
            for (std::size_t at = 0; at < text.size(); at += piece)
                encoder.Feed(std::string_view(text).substr(at, piece), out);
            encoder.Finish(out);
            ASSERT_EQ(out, whole) << size << " bytes in pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace postrix
