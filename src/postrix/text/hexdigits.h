// Bytes written as hexadecimal digits: two for each byte, the high one first. One table for every writer
// of them (quoted-printable and "Q" words, Message-IDs, boundaries, certificate fingerprints).
#pragma once

#include <span>
#include <string>

namespace postrix {

enum class HexLetters { Lower, Upper };

// Appends the two digits of `byte` to `out`, with "a" to "f" in the case `letters` asks for.
inline void AppendHex(std::string& out, unsigned char byte, HexLetters letters) {
    const char* digits = letters == HexLetters::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

// Appends the digits of every byte of `bytes`, in order, with nothing between them.
inline void AppendHex(std::string& out, std::span<const unsigned char> bytes, HexLetters letters) {
    out.reserve(out.size() + 2 * bytes.size());
    for (const unsigned char byte : bytes) AppendHex(out, byte, letters);
}

}  // namespace postrix
