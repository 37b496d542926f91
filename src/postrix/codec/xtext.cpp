/*
 * Turns bytes into the two xtext forms of RFC 3461 and RFC 6533, where printable ASCII other than
 * a few reserved characters passes through and everything else becomes an escape. EncodeXtext
 * escapes byte by byte, while EncodeUtf8AddrXtext uses NextCodePoint to decode a whole UTF-8
 * character and escapes its code point once.
 */
#include "postrix/codec/xtext.h"

#include <cstdint>

#include "postrix/text/hexdigits.h"

namespace postrix {

namespace {

// The code point starting at `at`, and how many bytes it takes; a malformed start is one byte on its own.
std::uint32_t NextCodePoint(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    // The lead byte picks the length, so 0xE0 to 0xEF gives 3 and 0xC0 to 0xDF gives 2; a sequence
    // that would run past the end falls back to one byte.
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (at + length > text.size()) length = 1;
    // For "ö" (C3 B6) the lead keeps 0x03 and B6 adds 0x36, so the point is (0x03 << 6) | 0x36 =
    // 0xF6.
    std::uint32_t point = length == 4 ? lead & 0x07u : length == 3 ? lead & 0x0Fu : length == 2 ? lead & 0x1Fu : lead;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0u) != 0x80u) {
            length = 1;
            point = lead;
            break;
        }
        point = (point << 6) | (byte(at + i) & 0x3Fu);
    }
    at += length;
    return point;
}

}  // namespace

std::string EncodeXtext(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 33 && byte <= 126 && c != '+' && c != '=') {
            out += c;
            continue;
        }
        out += '+';
        AppendHex(out, byte, HexLetters::Upper);
    }
    return out;
}

std::string EncodeUtf8AddrXtext(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 33 && byte <= 126 && c != '+' && c != '=' && c != '\\') {
            out += c;
            ++at;
            continue;
        }
        std::uint32_t point = NextCodePoint(text, at);
        std::string hex;
        // Digits are prepended from the lowest nibble up, and the do-while gives at least one, so
        // a NUL byte becomes \x{0}.
        do {
            hex.insert(hex.begin(), "0123456789ABCDEF"[point & 0x0Fu]);
            point >>= 4;
        } while (point != 0);
        out += "\\x{" + hex + "}";
    }
    return out;
}

}  // namespace postrix
