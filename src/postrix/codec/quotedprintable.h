// The quoted-printable content transfer encoding (RFC 2045 section 6.7) for text parts, and the test that
// tells when a text needs it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace postrix {

// Longest line of a message, without its CR LF (RFC 5322 section 2.1.1).
inline constexpr std::size_t kMaxLineOctets = 998;

// True when `text` can go as "7bit" data (RFC 2045 section 2.7): no byte above 0x7F, no NUL, and no line
// longer than kMaxLineOctets. CR LF, a lone LF and a lone CR all end a line here, since the transmission
// sends each of them as CR LF.
bool IsSevenBitText(std::string_view text);

// `text` in quoted-printable form, as a text body (RFC 2045 section 6.7):
//   - CR LF, a lone LF and a lone CR are line breaks and become CR LF (rule 4);
//   - "=", bytes above 0x7E and control characters other than tab are written "=XX" with upper-case hex
//     digits (rules 1 and 2), as is a blank or tab that ends a line (rule 3);
//   - no encoded line is longer than 76 characters: longer ones are cut by soft line breaks "=" CR LF
//     (rule 5), never inside an "=XX" triple.
// A "." at the start of a line is left as it is: the transmission's dot handling takes care of it.
// Linear in the length of the text.
std::string EncodeQuotedPrintable(std::string_view text);

// EncodeQuotedPrintable for a text that arrives in pieces: feeding the pieces and then calling Finish
// appends exactly what EncodeQuotedPrintable makes of the whole text, wherever the pieces are cut (after
// a CR, between CR and LF, before a blank that ends a line). The last byte of a piece is held back until
// the next byte tells whether it ends a line. Linear in the input.
class QuotedPrintableEncoder {
public:
    void Feed(std::string_view piece, std::string& out);
    // Writes the held byte as the text's last and makes the encoder ready for a new text.
    void Finish(std::string& out);

private:
    std::size_t column_ = 0;  // characters on the encoded line so far
    char held_ = 0;
    bool holding_ = false;
};

}  // namespace postrix
