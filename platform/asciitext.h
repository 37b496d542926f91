// Character classes of ASCII text, defined once for every reader and writer of the system.
#pragma once

#include <string_view>

namespace postrix {

// White space wherever a text is trimmed or a line is broken: space, tab, LF, vertical tab, form feed, CR.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

constexpr bool IsWhiteSpace(char c) noexcept { return kWhiteSpace.find(c) != std::string_view::npos; }

// A C0 control character (below 0x20) or DEL: nothing a terminal shows, and in a command line something
// that can end it early.
constexpr bool IsControlCharacter(char c) noexcept {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// `text` without white space at either end.
constexpr std::string_view TrimWhiteSpace(std::string_view text) noexcept {
    const std::size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

}  // namespace postrix
