// Parameter values of MIME header fields: token, quoted-string, or RFC 2231's extended form.
#include "postrix/codec/mimeparameter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// clang-format off
namespace postrix {
namespace {

// Each text is checked twice: whether IsMimeToken accepts it, and what QuotedString makes of it.
// QuotedString wraps every text in double quotes, even a token or an empty one. Inside the quotes
// only the double quote and the backslash get a backslash before them, while tab and 8-bit bytes
// stay as they are.
TEST(MimeParameter, TokensAndQuotedStrings) {
    struct Case {
        const char* name;
        std::string text;
        bool token;
        std::string quoted;
    };
    const Case cases[] = {
        {"plain name", "report.pdf", true, "\"report.pdf\""},
        {"every non-tspecial punctuation", "a!#$%&'*+-.^_`{|}~z", true, "\"a!#$%&'*+-.^_`{|}~z\""},
        {"blank", "my report.txt", false, "\"my report.txt\""},
        {"quote and backslash are escaped", "a\"b\\c", false, "\"a\\\"b\\\\c\""},
        {"semicolon and equals", "a;b=c", false, "\"a;b=c\""},
        {"each tspecial", "()<>@,;:/[]?=", false, "\"()<>@,;:/[]?=\""},
        {"empty", "", false, "\"\""},
        {"tab", "a\tb", false, "\"a\tb\""},
        {"8-bit byte", "\xC3\xA4", false, "\"\xC3\xA4\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsMimeToken(c.text), c.token) << c.name;
        EXPECT_EQ(QuotedString(c.text), c.quoted) << c.name;
    }
}
// clang-format on

TEST(MimeParameter, EachValueInTheSimplestFormThatCarriesIt) {
    // room is the longest a piece may be, and it is checked on every piece below. extended says
    // whether the charset''%XX form was chosen over a token or a quoted-string.
    struct Case {
        const char* name;
        std::string value;
        std::size_t room;
        std::vector<std::string> pieces;
        bool extended;
    };
    // Worked split at room 40: "filename*0*=utf-8''" is 19 characters, so the first piece holds 21
    // x's. "filename*1*=" is 12 characters, so the second holds 28 x's. The last holds the
    // remaining 11 x's plus ".txt".
    const std::string long60(60, 'x');
    // Characters a quoted-string can carry, even '*', '\'' and '%', stay quoted. CR and LF force
    // the extended form. In the last case "f*0*=utf-8''" is 12 characters, and three %C3%A4 make
    // exactly 30, so the fourth ä moves whole to the next piece.
    const Case cases[] = {
        {"token stays as it is", "report.pdf", 76, {"filename=report.pdf"}, false},
        {"blanks: quoted", "my report 2026.txt", 76, {"filename=\"my report 2026.txt\""}, false},
        {"quotes, semicolons: quoted and escaped", "a\"b;c=d.txt", 76, {"filename=\"a\\\"b;c=d.txt\""}, false},
        {"German: RFC 2231",
         "\xC3\x9C"
         "bersicht \xC3\xA4\xC3\xB6\xC3\xBC.txt",
         76,
         {"filename*=utf-8''%C3%9Cbersicht%20%C3%A4%C3%B6%C3%BC.txt"},
         true},
        {"Japanese", "\xE6\x97\xA5\xE6\x9C\xAC.txt", 76, {"filename*=utf-8''%E6%97%A5%E6%9C%AC.txt"}, true},
        {"the characters RFC 2231 reserves are encoded", "a*b'c%d e", 76, {"filename=\"a*b'c%d e\""}, false},
        {"a control character can never stand in a piece", "a\r\nb\"c", 76, {"filename*=utf-8''a%0D%0Ab%22c"}, true},
        {"a token too long for the room",
         long60 + ".txt",
         40,
         {"filename*0*=utf-8''" + long60.substr(0, 21), "filename*1*=" + long60.substr(21, 28),
          "filename*2*=" + long60.substr(49) + ".txt"},
         true},
        {"continuations keep characters and %XX whole",
         "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4",
         30,
         {"f*0*=utf-8''%C3%A4%C3%A4%C3%A4", "f*1*=%C3%A4"},
         true},
    };
    for (const Case& c : cases) {
        // A case whose expected first piece starts with "f*" is encoded under the attribute "f",
        // which keeps its pieces short enough for room 30. All other cases use "filename".
        const std::string attribute = c.pieces.front().starts_with("f*") ? "f" : "filename";
        const EncodedParameter encoded = EncodeParameter(attribute, c.value, "utf-8", c.room);
        EXPECT_EQ(encoded.pieces, c.pieces) << c.name;
        EXPECT_EQ(encoded.extended, c.extended) << c.name;
        for (const std::string& piece : encoded.pieces) EXPECT_LE(piece.size(), c.room) << c.name;
    }
}

// Whatever bytes a value holds, no piece carries a control character, an 8-bit byte or a bare blank.
TEST(MimeParameter, NoValueBreaksOutOfItsField) {
    // every holds each byte value from 0 to 255 once: NUL, CR, LF, blank, quote, backslash and all
    // 8-bit bytes.
    std::string every;
    for (int byte = 0; byte < 256; ++byte) every += static_cast<char>(byte);
    for (const std::size_t room : {std::size_t{40}, std::size_t{76}, std::size_t{2000}}) {
        const EncodedParameter encoded = EncodeParameter("filename", every, "utf-8", room);
        // The decoding below looks for the "''" after the charset, so it only makes sense for the
        // extended form.
        ASSERT_TRUE(encoded.extended);
        std::string joined;
        for (const std::string& piece : encoded.pieces) {
            EXPECT_LE(piece.size(), room);
            for (const char c : piece) {
                const auto byte = static_cast<unsigned char>(c);
                // Only bytes 0x21 to 0x7E pass, so a blank, any control byte, DEL or any 8-bit
                // byte in a piece fails.
                EXPECT_TRUE(byte > 0x20 && byte < 0x7F) << static_cast<int>(byte);
            }
            // The part after the first '=' of each piece is its value. Joined in order they give
            // one charset''value text, since only the first piece carries the charset.
            joined += piece.substr(piece.find('=') + 1);
        }
        // Decoded, the pieces give the value back.
        std::string decoded;
        // Skips the charset and the empty language up to and past the "''".
        const std::string values = joined.substr(joined.find("''") + 2);
        for (std::size_t at = 0; at < values.size(); ++at) {
            if (values[at] == '%') {
                // The two hex digits after '%' give one byte, e.g. "%0D" gives 13. Adding 2 here
                // and the loop's own step skip the whole %XX.
                decoded += static_cast<char>(std::stoi(values.substr(at + 1, 2), nullptr, 16));
                at += 2;
            } else {
                decoded += values[at];
            }
        }
        // All 256 bytes must come back in order, so none was dropped, doubled or torn across
        // pieces.
        EXPECT_EQ(decoded, every) << room;
    }
}

}  // namespace
}  // namespace postrix
