/*
 * Counts the bytes a message's data takes on the wire, and reads the server's SIZE limit from its
 * EHLO extensions. The count walks each text once, as DotEscaper would write it, without building
 * the escaped copy.
 */
#include "postrix/smtp/messagesize.h"

#include <limits>
#include <string>
#include <vector>

namespace postrix {
namespace {

// What DotEscaper makes of `text` on its own, counted instead of written.
std::uint64_t EscapedLength(std::string_view text) {
    std::uint64_t length = 0;
    bool atLineStart = true;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\r' || c == '\n') {
            // CR LF, a lone CR and a lone LF all become one CR LF.
            if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
            length += 2;
            atLineStart = true;
            continue;
        }
        // A dot at the start of a line is doubled. ".x\n" counts 1 + 1 for "..", 1 for "x" and 2
        // for CR LF, which makes 5.
        if (atLineStart && c == '.') ++length;
        atLineStart = false;
        ++length;
    }
    return length;
}

}  // namespace

std::uint64_t DataSize(std::string_view header, std::string_view body) {
    return EscapedLength(header) + EscapedLength(body) + 2;
}

std::optional<std::uint64_t> AnnouncedSizeLimit(const EhloExtensions& extensions) {
    const std::vector<std::string>& parameters = extensions.Parameters("SIZE");
    if (parameters.empty()) return std::nullopt;
    const std::string& number = parameters.front();
    if (number.empty()) return std::nullopt;
    std::uint64_t limit = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (const char c : number) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The check comes before the multiply, so limit * 10 + digit never wraps. A number past 64
        // bits gives none rather than a wrapped small value.
        if (limit > (kMax - digit) / 10) return std::nullopt;
        limit = limit * 10 + digit;
    }
    if (limit == 0) return std::nullopt;
    return limit;
}

}  // namespace postrix
