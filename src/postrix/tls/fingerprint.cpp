/*
 * Turns a SHA-256 fingerprint written as hexadecimal text into its 32 bytes, and turns bytes back
 * into text. ParseFingerprint trims blanks at both ends and accepts only two exact lengths: 95
 * characters with colons, or 64 without. It then decodes the text pair by pair through HexValue.
 * FormatFingerprint writes the upper-case form with colons.
 */
#include "postrix/tls/fingerprint.h"

#include "postrix/text/hexdigits.h"

namespace postrix {

namespace {

// Returns -1 for any character that is not a hexadecimal digit, and the parser refuses the whole
// text on it.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::vector<unsigned char>> ParseFingerprint(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return std::nullopt;
    // find_last_not_of cannot give npos here, since `first` already found a character that is not
    // blank.
    text = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);

    // Either form has one fixed length, which rules out a missing or extra pair before any digit is read.
    const bool colons = text.size() == kSha256Size * 3 - 1;
    if (!colons && text.size() != kSha256Size * 2) return std::nullopt;
    const std::size_t stride = colons ? 3 : 2;
    std::vector<unsigned char> bytes;
    bytes.reserve(kSha256Size);
    // With colons, the pairs start at 0, 3, …, 93, which makes 32 pairs in 95 characters; without
    // colons, they start at 0, 2, …, 62.
    for (std::size_t at = 0; at < text.size(); at += stride) {
        const int high = HexValue(text[at]);
        const int low = HexValue(text[at + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // Every pair except the last must be followed by a colon: for the last pair, at + 2 is 95,
        // which is not less than the size.
        if (colons && at + 2 < text.size() && text[at + 2] != ':') return std::nullopt;
        bytes.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return bytes;
}

std::string FormatFingerprint(std::span<const unsigned char> bytes) {
    std::string text;
    text.reserve(bytes.size() * 3);
    for (const unsigned char byte : bytes) {
        // Each byte after the first is preceded by one colon, so an empty span gives an empty
        // string.
        if (!text.empty()) text += ':';
        AppendHex(text, byte, HexLetters::Upper);
    }
    return text;
}

}  // namespace postrix
