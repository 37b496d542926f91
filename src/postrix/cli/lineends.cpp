/*
 * Gives a text from outside CR LF line ends. WithCrLfLineEnds rewrites every bare CR, bare LF or
 * CR LF pair as CR LF. HasOnlyCrLfLineEnds tells whether a text already has them, so
 * IntoCrLfLineEnds can return such a text as it came, without building a copy.
 */
#include "postrix/cli/lineends.h"

namespace postrix {

std::string WithCrLfLineEnds(std::string_view text) {
    std::string out;
    // Most texts from files end their lines in LF alone: room for one more byte per short line.
    out.reserve(text.size() + text.size() / 16 + 2);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, end - at));
        out += "\r\n";
        // A CR LF pair is passed by two bytes and a lone CR or LF by one; "a\r\rb" becomes
        // "a\r\n\r\nb".
        at = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    return out;
}

bool HasOnlyCrLfLineEnds(std::string_view text) noexcept {
    for (std::size_t at = text.find_first_of("\r\n"); at != std::string_view::npos;
         at = text.find_first_of("\r\n", at + 2)) {
        // The search steps over each CR LF pair whole, so any LF it lands on is bare, and so is a
        // CR at the end or before another byte.
        if (text[at] == '\n' || at + 1 == text.size() || text[at + 1] != '\n') return false;
    }
    return true;
}

std::string IntoCrLfLineEnds(std::string text) {
    if (HasOnlyCrLfLineEnds(text)) return text;
    return WithCrLfLineEnds(text);
}

}  // namespace postrix
