// A mailbox as people write it in a "From" setting or a recipient text: a bare address, or a display name
// followed by the address in angle brackets (RFC 5322 section 3.4, "name-addr").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace postrix {

struct Mailbox {
    std::string displayName;  // as written, without the blanks before "<"; empty for a bare address
    std::string address;      // without angle brackets
    bool bracketed = false;   // written as "<address>", with or without a display name
};

// Splits `text` into display name and address. White space at either end of `text` is ignored. A text
// that ends in ">" and holds a "<" is "display name <address>" (the first "<" opens the address); any other
// text is a bare address, taken whole. Never fails: whether the address is usable is IsUsableAddress's
// question.
Mailbox ParseMailbox(std::string_view text);

// True for an address that can stand in an SMTP command (RFC 5321 section 4.1.2) as we send it: not empty,
// at most 254 bytes (RFC 5321 section 4.5.3.1.3 less the brackets), and no white space, control character,
// "<" or ">" (which would end the bracketed path early or start another command).
bool IsUsableAddress(std::string_view address);

// The address of a sender text for the envelope (MAIL FROM): the address of "display name <address>",
// else the text as it stands. Addresses that a display name does not accompany are not touched, so a
// caller's exact bare address keeps its exact form.
std::string EnvelopeAddress(std::string_view sender);

}  // namespace postrix
