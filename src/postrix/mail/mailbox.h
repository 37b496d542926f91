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

// A display name as a header writes it in front of "<address>" (RFC 5322 section 3.4, "phrase"):
//   - empty (or blanks only): the empty text, and the mailbox is the bracketed address alone;
//   - a name that is one quoted-string already (as in a From setting "\"Doe, John\" <j@x>") is taken by
//     what it quotes, so that it is never quoted twice;
//   - a name that cannot stand in a header as it is (NeedsEncodedWords: a byte beyond ASCII, a control
//     character, "=?") becomes RFC 2047 encoded words of `charset` and one blank;
//   - an ASCII name holding one of RFC 5322's specials ( ) < > [ ] : ; @ \ , . " becomes a quoted-string
//     (QuotedString, "\" and """ escaped) and one blank, so that "Doe, John" stays one name instead of
//     being read as two mailboxes;
//   - any other name is written exactly as held, blanks included: a name that does not end in a blank
//     then touches the "<".
// A name never reaches the header in a form that ends its field, starts another or splits the mailbox.
std::string FormatDisplayName(std::string_view displayName, std::string_view charset);

// The address of a sender text for the envelope (MAIL FROM): the address of "display name <address>",
// else the text as it stands. Addresses that a display name does not accompany are not touched, so a
// caller's exact bare address keeps its exact form.
std::string EnvelopeAddress(std::string_view sender);

}  // namespace postrix
