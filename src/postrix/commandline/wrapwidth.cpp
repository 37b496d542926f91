/*
 * Reads, describes and chooses the width at which a run's text is wrapped.
 */
#include "postrix/commandline/wrapwidth.h"

#include <charconv>

namespace postrix {

std::optional<int> ParseWrapWidth(std::string_view text) {
    // from_chars alone would take a leading "-"; digits only.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Anything left after the digits fails, as does a number too big for int or over
    // kMaxWrapWidth, so "12a", "1000" and "99999999999" all give nothing.
    if (error != std::errc() || end != text.data() + text.size() || value > kMaxWrapWidth) return std::nullopt;
    return value;
}

std::string WrapWidthRule(std::string_view text) {
    return "must be a number from 0 (no wrapping) to " + std::to_string(kMaxWrapWidth) + ", not \"" +
           std::string(text) + "\"";
}

int WrapWidthFor(std::optional<int> given, bool textFromFile) {
    if (given) return *given;
    return textFromFile ? 0 : kDefaultWrapWidth;
}

}  // namespace postrix
