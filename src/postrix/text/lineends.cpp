#include "postrix/text/lineends.h"

#include <algorithm>

#include "postrix/text/linebreaks.h"

namespace postrix {

namespace {

// The first CR or LF of `text` from `at` on, or npos.
std::size_t FindBreak(std::string_view text, std::size_t at) {
    const char* const end = text.data() + text.size();
    const char* const found = FindLineBreak(text.data() + std::min(at, text.size()), end);
    return found == end ? std::string_view::npos : static_cast<std::size_t>(found - text.data());
}

}  // namespace

std::string WithCrLfLineEnds(std::string_view text) {
    std::string out;
    // Most texts from files end their lines in LF alone: room for one more byte per short line.
    out.reserve(text.size() + text.size() / 16 + 2);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = FindBreak(text, at);
        if (end == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, end - at));
        out += "\r\n";
        at = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    return out;
}

bool HasOnlyCrLfLineEnds(std::string_view text) noexcept {
    for (std::size_t at = FindBreak(text, 0); at != std::string_view::npos; at = FindBreak(text, at + 2)) {
        if (text[at] == '\n' || at + 1 == text.size() || text[at + 1] != '\n') return false;
    }
    return true;
}

std::string IntoCrLfLineEnds(std::string text) {
    if (HasOnlyCrLfLineEnds(text)) return text;
    return WithCrLfLineEnds(text);
}

}  // namespace postrix
