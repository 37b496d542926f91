#include "postrix/text/terminaltext.h"

#include <algorithm>
#include <cstdint>

#include "postrix/text/asciitext.h"

namespace postrix {
namespace {

// The length of the well-formed UTF-8 sequence at `at` (RFC 3629 section 4: shortest form, no
// surrogates, nothing above U+10FFFF), with its code point; 0 when the bytes there are not one.
std::size_t Utf8Sequence(std::string_view text, std::size_t at, std::uint32_t& codePoint) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range the second byte must lie in, narrowed for some lead bytes
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // over-long below U+0800
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // over-long below U+10000
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    codePoint = lead & (0xFFu >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3Fu);
    }
    return length;
}

// Characters that act on the terminal or on how the line is laid out, rather than show.
bool IsLayoutControl(std::uint32_t codePoint) {
    return (codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x2028 || codePoint == 0x2029 ||
           (codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069);
}

// TerminalLine's rule: `text` cut after `maxLength` bytes (a character the cut would split left out
// whole, "..." added), each LF written as `lineBreak`, each byte outside well-formed UTF-8 as `notUtf8`.
std::string SafeText(std::string_view text, std::size_t maxLength, std::string_view lineBreak,
                     std::string_view notUtf8) {
    const std::string_view kept = text.substr(0, maxLength);
    std::string out;
    out.reserve(std::min(kept.size(), std::size_t{4096}) + 3);
    for (std::size_t at = 0; at < kept.size();) {
        const char c = kept[at];
        if (c == '\n') {
            out += lineBreak;
            ++at;
        } else if (static_cast<unsigned char>(c) < 0x80) {
            out += IsControlCharacter(c) ? '?' : c;
            ++at;
        } else {
            std::uint32_t codePoint = 0;
            const std::size_t length = Utf8Sequence(kept, at, codePoint);
            if (length == 0) {
                // A character the cut splits is dropped whole rather than shown as a run of "?".
                if (Utf8Sequence(text, at, codePoint) > kept.size() - at) break;
                out += notUtf8;
                ++at;
            } else {
                if (IsLayoutControl(codePoint)) {
                    out += '?';
                } else {
                    out.append(kept.substr(at, length));
                }
                at += length;
            }
        }
    }
    if (text.size() > maxLength) out += "...";
    return out;
}

}  // namespace

std::string TerminalLine(std::string_view text, std::size_t maxLength, std::string_view lineBreak) {
    return SafeText(text, maxLength, lineBreak, "?");
}

std::string TerminalSafeText(std::string_view text) { return SafeText(text, text.size(), "\n", "\xEF\xBF\xBD"); }

}  // namespace postrix
