// UTF-8 (RFC 3629): the check a text declared UTF-8 must pass, and the counting of its characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace postrix {

// True when `text` is well-formed UTF-8 (RFC 3629 section 4): every character is one ASCII byte or a lead
// byte followed by the right number of continuation bytes, in its shortest form, not a UTF-16 surrogate
// (U+D800 to U+DFFF) and not above U+10FFFF. The empty text is valid; a NUL byte is an ASCII character
// here. Pure and linear in the length of the text.
bool IsValidUtf8(std::string_view text) noexcept;

// IsValidUtf8 over a text given in pieces cut anywhere, a character cut by a piece's end being completed by
// the next piece, and telling where the text stopped being valid. ASCII goes by sixteen bytes at a time.
class Utf8Validator {
public:
    // Checks the next piece of the text. False from the first fault on (the pieces after it are not
    // looked at).
    bool Feed(std::string_view piece) noexcept;
    // After the last piece: true when the whole text is valid UTF-8; a text that ends inside a character
    // is not, its fault then lying at its end.
    bool Finish() noexcept;
    // Where the first fault showed, counted in bytes from the start of the text: the byte that cannot be
    // where it is (a stray continuation byte, a lead byte not allowed, a byte that should have continued a
    // character, an LF among them). So the fault lies in the line that byte belongs to, its ending LF
    // included. Meaningful once Feed or Finish has returned false.
    std::uint64_t FaultAt() const noexcept { return faultAt_; }

private:
    std::uint64_t fed_ = 0;      // bytes of the pieces before the current one
    std::uint64_t faultAt_ = 0;  // see FaultAt
    bool faulty_ = false;
    unsigned char due_ = 0;     // continuation bytes the current character still needs
    unsigned char low_ = 0x80;  // the range the next continuation byte must fall in
    unsigned char high_ = 0xBF;
};

// The number of characters of `text` read as UTF-8: every byte that is not a continuation byte
// (10xxxxxx) starts one. Meant for text that IsValidUtf8 accepts; for other text it is a byte count less
// its stray continuation bytes.
std::size_t Utf8CharacterCount(std::string_view text) noexcept;

}  // namespace postrix
