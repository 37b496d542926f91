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
// `charset`, separated by single blanks (where a header may be folded, RFC 2047 section 2), which a reader
// drops (section 6.2): the text's own blanks are carried inside the words. The words are cut only where the
// text has a blank, each taking as many of the text's words as fit in kMaxEncodedWord characters (the
// first in `firstWordRoom`, so that it fits on the line it starts). A word of the text that does not fit
// the room left stands whole in an encoded word of its own; only one that no encoded word can hold is
// divided, between characters (never inside a multi-byte character when the charset is named "utf-8", any
// letter case; other charsets are divided between bytes), since a reader may show a division as a blank.
// The encoding is "Q" or "B" (section 4), whichever is shorter for the whole text; "Q" uses only the
// characters allowed in a phrase (section 5, rule 3), so the result can be a display name as well as a
// subject. Linear in the length of the text.
std::string EncodeHeaderText(std::string_view text, std::string_view charset,
                             std::size_t firstWordRoom = kMaxEncodedWord);

}  // namespace postrix
