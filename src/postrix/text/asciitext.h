// Character classes of ASCII text, defined once for every reader and writer of the system.
#pragma once

#include <cstddef>
#include <string_view>

namespace postrix {

// White space wherever a text is trimmed or a line is broken: space, tab, LF, vertical tab, form feed, CR.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

constexpr bool IsWhiteSpace(char c) noexcept { return kWhiteSpace.find(c) != std::string_view::npos; }

// Blanks: space and tab, the white space within one line (RFC 5322's WSP). Header folding, the settings
// reader and recipient lists trim or split at these and nothing else.
inline constexpr std::string_view kBlanks = " \t";

constexpr bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }

// A C0 control character (below 0x20) or DEL: nothing a terminal shows, and in a command line something
// that can end it early.
constexpr bool IsControlCharacter(char c) noexcept {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// True when `text` holds a byte beyond ASCII (0x80 and above): UTF-8 or another 8-bit charset, which
// whoever carries the text must be told of or must encode.
constexpr bool HoldsNonAscii(std::string_view text) noexcept {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
}

// `text` without any of the characters of `set` at either end.
constexpr std::string_view TrimCharacters(std::string_view text, std::string_view set) noexcept {
    const std::size_t first = text.find_first_not_of(set);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(set) - first + 1);
}

// `text` without white space at either end.
constexpr std::string_view TrimWhiteSpace(std::string_view text) noexcept { return TrimCharacters(text, kWhiteSpace); }

// `text` without blanks at either end.
constexpr std::string_view TrimBlanks(std::string_view text) noexcept { return TrimCharacters(text, kBlanks); }

constexpr char LowerAscii(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `a` and `b` are the same text once ASCII letters are taken without regard to case: the rule
// for names of settings, SASL mechanisms and EHLO keywords alike. Other bytes must match exactly.
constexpr bool EqualsIgnoringCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

}  // namespace postrix
