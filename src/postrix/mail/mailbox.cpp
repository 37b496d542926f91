#include "postrix/mail/mailbox.h"

#include "postrix/codec/encodedword.h"
#include "postrix/codec/mimeparameter.h"
#include "postrix/text/asciitext.h"

namespace postrix {
namespace {

// RFC 5322 section 3.2.3: the printable characters that are not atext, which a phrase can hold only
// inside a quoted-string.
constexpr std::string_view kSpecials = "()<>[]:;@\\,.\"";

// The text that `name` quotes when it is exactly one quoted-string, its escapes undone.
std::optional<std::string> Unquoted(std::string_view name) {
    if (name.size() < 2 || name.front() != '"' || name.back() != '"') return std::nullopt;
    std::string text;
    for (std::size_t at = 1; at + 1 < name.size(); ++at) {
        if (name[at] == '"') return std::nullopt;
        if (name[at] == '\\') {
            if (at + 2 >= name.size()) return std::nullopt;  // the escape would take the closing quote
            ++at;
        }
        text += name[at];
    }
    return text;
}

}  // namespace

Mailbox ParseMailbox(std::string_view text) {
    const NameAddr parts = SplitNameAddr(TrimWhiteSpace(text));
    return {std::string(TrimWhiteSpace(parts.displayName)), std::string(parts.address), parts.bracketed};
}

std::string FormatDisplayName(std::string_view displayName, std::string_view charset) {
    const std::string_view trimmed = TrimBlanks(displayName);
    if (trimmed.empty()) return {};
    const std::optional<std::string> unquoted = Unquoted(trimmed);
    const std::string_view text = unquoted ? std::string_view(*unquoted) : trimmed;
    if (text.empty()) return {};
    // The blank keeps an encoded word or a quoted-string apart from the "<" (RFC 2047 section 5, rule 3).
    if (NeedsEncodedWords(text)) return EncodeHeaderText(text, charset) + " ";
    if (text.find_first_of(kSpecials) != std::string_view::npos) return QuotedString(text) + " ";
    return std::string(displayName);
}

std::string EnvelopeAddress(std::string_view sender) {
    const Mailbox mailbox = ParseMailbox(sender);
    return mailbox.bracketed ? mailbox.address : std::string(sender);
}

}  // namespace postrix
