// The width at which the text of a run is wrapped: the settings key "wrap" and the option --wrap.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace postrix {

// Widest "wrap" accepted: RFC 5322 section 2.1.1's limit of a line; a text with no line longer than this
// needs no wrapping, and quoted-printable keeps a longer one within it anyway.
inline constexpr int kMaxWrapWidth = 998;
// The width of a text from the settings file when neither "wrap" nor --wrap gives one.
inline constexpr int kDefaultWrapWidth = 80;

// `text` as a width: a decimal number from 0 (no wrapping) to kMaxWrapWidth, the whole text and nothing
// else. Nothing for anything else (empty, a sign, blanks, a larger number). Pure.
std::optional<int> ParseWrapWidth(std::string_view text);

// What a wrong width is called, for a problem's text: "must be a number from 0 (no wrapping) to 998, not
// "<text>"".
std::string WrapWidthRule(std::string_view text);

// The width the text part of a run is wrapped at (0: not wrapped): `given` when "wrap" or --wrap set one;
// else kDefaultWrapWidth for a text from the settings file, a one-line value, and 0 for a text from a file
// or standard input (`textFromFile`), which has line breaks of its own that wrapping would only disturb
// (a table from a command, for one). Pure.
int WrapWidthFor(std::optional<int> given, bool textFromFile);

}  // namespace postrix
