/*
 * Copies at most `maxLength` bytes of `text`, writing each LF as `lineBreak` and each control byte
 * (and, with `asciiOnly`, each byte above 0x7F) as "?". It appends "..." when `text` was longer.
 */
#include "platform/terminaltext.h"

#include <algorithm>

namespace postrix {

std::string TerminalLine(std::string_view text, std::size_t maxLength, bool asciiOnly, std::string_view lineBreak) {
    std::string out;
    out.reserve(std::min(text.size(), maxLength) + 3);
    for (const char c : text.substr(0, maxLength)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += lineBreak;
        } else if (byte < 0x20 || byte == 0x7F || (asciiOnly && byte > 0x7F)) {
            out += '?';
        } else {
            out += c;
        }
    }
    // The 3 reserved above is room for this marker.
    if (text.size() > maxLength) out += "...";
    return out;
}

}  // namespace postrix
