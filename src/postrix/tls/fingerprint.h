// SHA-256 certificate fingerprints as people write them: 32 bytes in hexadecimal, in pairs separated by
// colons ("AB:CD:...") or not at all.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace postrix {

constexpr std::size_t kSha256Size = 32;

// The 32 bytes of `text`: 64 hexadecimal digits in either letter case, either all run together or as 32
// pairs each separated from the next by one colon; blanks at either end are ignored. nullopt for anything
// else (a wrong length, a stray character, mixed or doubled separators), so that a mistyped pin is a
// settings error instead of a certificate that can never match.
std::optional<std::vector<unsigned char>> ParseFingerprint(std::string_view text);

// "AB:CD:...": upper-case pairs joined by colons, the form openssl and browsers show.
std::string FormatFingerprint(std::span<const unsigned char> bytes);

}  // namespace postrix
