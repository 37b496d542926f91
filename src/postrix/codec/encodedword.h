// RFC 2047 encoded words: header text with bytes beyond ASCII, written so that a mail reader shows the
// original characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace postrix {

// Longest encoded word (RFC 2047 section 2).
inline constexpr std::size_t kMaxEncodedWord = 75;

// True when `text` cannot stand in a header as it is: it holds a byte above 0x7E, a control character
// other than tab, or "=?" (which a reader would take for the start of an encoded word).
bool NeedsEncodedWords(std::string_view text);

// `text` unchanged when NeedsEncodedWords is false. Otherwise the whole text as encoded words of
// `charset`, separated by single blanks (where a header may be folded, RFC 2047 section 2), each at most
// kMaxEncodedWord characters and the first at most `firstWordRoom` (so that it fits on the line it starts;
// never below the room one character needs). The encoding is "Q" or "B" (section 4), whichever is
// shorter; "Q" uses only the characters allowed in a phrase (section 5, rule 3), so the result can be a
// display name as well as a subject. With a charset named "utf-8" (any letter case) no word splits a
// multi-byte character (section 5); other charsets are split between bytes. Linear in the length of the
// text.
std::string EncodeHeaderText(std::string_view text, std::string_view charset,
                             std::size_t firstWordRoom = kMaxEncodedWord);

}  // namespace postrix
