#include "postrix/mail/mailbox.h"

#include "postrix/text/asciitext.h"

namespace postrix {

Mailbox ParseMailbox(std::string_view text) {
    const NameAddr parts = SplitNameAddr(TrimWhiteSpace(text));
    return {std::string(TrimWhiteSpace(parts.displayName)), std::string(parts.address), parts.bracketed};
}

std::string EnvelopeAddress(std::string_view sender) {
    const Mailbox mailbox = ParseMailbox(sender);
    return mailbox.bracketed ? mailbox.address : std::string(sender);
}

}  // namespace postrix
