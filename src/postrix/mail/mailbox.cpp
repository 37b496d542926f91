#include "postrix/mail/mailbox.h"

namespace postrix {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
constexpr std::size_t kMaxPath = 254;

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

}  // namespace

Mailbox ParseMailbox(std::string_view text) {
    const std::string_view trimmed = Trim(text);
    Mailbox mailbox;
    const std::size_t open = trimmed.find('<');
    if (!trimmed.ends_with('>') || open == std::string_view::npos) {
        mailbox.address = std::string(trimmed);
        return mailbox;
    }
    // The first "<": whatever another "<" makes of the rest, it is not a usable address, so a text such as
    // "a <b<c@d>" is refused instead of being read as a name that somebody might not have meant.
    mailbox.displayName = std::string(Trim(trimmed.substr(0, open)));
    mailbox.address = std::string(trimmed.substr(open + 1, trimmed.size() - open - 2));
    mailbox.bracketed = true;
    return mailbox;
}

bool IsUsableAddress(std::string_view address) {
    if (address.empty() || address.size() > kMaxPath) return false;
    for (const char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '<' || c == '>') return false;
    }
    return true;
}

std::string EnvelopeAddress(std::string_view sender) {
    const Mailbox mailbox = ParseMailbox(sender);
    return mailbox.bracketed ? mailbox.address : std::string(sender);
}

}  // namespace postrix
