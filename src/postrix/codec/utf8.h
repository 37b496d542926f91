// UTF-8 (RFC 3629): the check a text declared UTF-8 must pass, and the counting of its characters.
#pragma once

#include <cstddef>
#include <string_view>

namespace postrix {

// True when `text` is well-formed UTF-8 (RFC 3629 section 4): every character is one ASCII byte or a lead
// byte followed by the right number of continuation bytes, in its shortest form, not a UTF-16 surrogate
// (U+D800 to U+DFFF) and not above U+10FFFF. The empty text is valid; a NUL byte is an ASCII character
// here. Pure and linear in the length of the text.
bool IsValidUtf8(std::string_view text) noexcept;

// The number of characters of `text` read as UTF-8: every byte that is not a continuation byte
// (10xxxxxx) starts one. Meant for text that IsValidUtf8 accepts; for other text it is a byte count less
// its stray continuation bytes.
std::size_t Utf8CharacterCount(std::string_view text) noexcept;

}  // namespace postrix
