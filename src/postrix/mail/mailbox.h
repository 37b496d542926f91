// A mailbox as people write it in a "From" setting or a recipient text: a bare address, or a display name
// followed by the address in angle brackets (RFC 5322 section 3.4, "name-addr").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "postrix/mail/address.h"

namespace postrix {

struct Mailbox {
    std::string displayName;  // as written, without the blanks before "<"; empty for a bare address
    std::string address;      // without angle brackets
    bool bracketed = false;   // written as "<address>", with or without a display name
};

// Splits `text` into display name and address as SplitNameAddr (postrix/mail/address.h) does, once white
// space at either end of `text` and of the display name is dropped. Never fails: whether the address is
// usable is IsUsableAddress's question (postrix/mail/address.h).
Mailbox ParseMailbox(std::string_view text);

// The address of a sender text for the envelope (MAIL FROM): the address of "display name <address>",
// else the text as it stands. Addresses that a display name does not accompany are not touched, so a
// caller's exact bare address keeps its exact form.
std::string EnvelopeAddress(std::string_view sender);

}  // namespace postrix
