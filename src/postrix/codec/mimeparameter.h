// Values of MIME header parameters such as "filename=..." (RFC 2045 section 5.1, RFC 2231): written as a
// token when they are one, as a quoted-string when they are printable ASCII, and in the extended form of
// RFC 2231 (charset, percent-encoded bytes, continuations) otherwise.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace postrix {

// True when `text` is an RFC 2045 token: one or more ASCII characters other than space, control
// characters and the tspecials ( ) < > @ , ; : \ " / [ ] ? =.
bool IsMimeToken(std::string_view text) noexcept;

// `text` between double quotes with every "\" and """ escaped by a "\" (RFC 2045 section 5.1, RFC 5322
// section 3.2.4). The caller makes sure `text` holds no control character and no byte above 0x7E: a
// quoted-string cannot carry them.
std::string QuotedString(std::string_view text);

// One parameter, ready to be joined to its field with "; " (FoldParameters): the pieces "attribute=value"
// that together carry `value`, each at most `room` characters where that is possible.
struct EncodedParameter {
    std::vector<std::string> pieces;
    bool extended = false;  // written in RFC 2231's extended form, which older readers do not know
};

// `attribute` (a token) with `value`:
//   - `attribute`=`value` when `value` is a token, and `attribute`="`value`" (QuotedString) when it is
//     printable ASCII (blanks included) but no token, provided that the piece fits in `room`;
//   - otherwise RFC 2231's extended form: `attribute`*=`charset`''<value> with every byte that is no
//     attribute-char written "%XX" (section 4), cut into continuations `attribute`*0*=`charset`''...,
//     `attribute`*1*=... (sections 3 and 4.1) when one piece would not fit in `room`. Continuations are cut
//     between characters (UTF-8 sequences are kept whole when `charset` is "utf-8") and never inside a
//     "%XX"; a single character wider than the room still makes a piece of its own.
// No piece ever holds a control character, a byte above 0x7E or a blank outside quotes, whatever `value`
// holds, so a value cannot end its field or start another. Pure.
EncodedParameter EncodeParameter(std::string_view attribute, std::string_view value, std::string_view charset,
                                 std::size_t room);

}  // namespace postrix
