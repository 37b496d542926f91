// The one rule for mail addresses as this system takes them from people (a "from" setting, a recipient on
// the command line, a recipient list) and puts them into SMTP commands: how long one may be, which bytes it
// may hold, how "display name <address>" is taken apart, and what a display name may hold.
//
// An address is an RFC 5321 "Mailbox" (section 4.1.2) as we send it inside "<" ">": a local part, a
// dot-string or a quoted string, then "@", then a domain (labels of letters, digits and inner hyphens, each
// at most 63 octets) or an address literal ("[192.0.2.1]" or "[IPv6:2001:db8::1]", section 4.1.3). The
// local part has no limit of its own: the 64 octets of section 4.5.3.1.1 are what every server must take,
// not what a client may send, and SRS and VERP addresses are longer; the whole address has one. It holds
// no control character, "<" or ">" anywhere, and a space only inside the quotes of a quoted local part
// (qtextSMTP), so that nothing in it can end the command early, start another or add parameters. Whether
// the mailbox exists is the server's to decide.
//
// An internationalised address (RFC 6531 section 3.3) is one too: it must be UTF-8 throughout, its local
// part may hold UTF-8 characters where an atom holds letters (or inside the quotes), and its domain may
// hold U-labels, provided the domain has an A-label (DomainToAscii, postrix/mail/idna.h). Whether such an
// address can go to a given server (SMTPUTF8, or A-labels with an ASCII local part) is SmtpClient's to
// decide once it knows what the server offers.
#pragma once

#include <cstddef>
#include <string_view>

namespace postrix {

// Longest address accepted, in bytes: a path holds at most 256 octets, its two angle brackets included
// (RFC 5321 section 4.5.3.1.3).
inline constexpr std::size_t kMaxAddressLength = 254;

// What keeps an address from standing in an SMTP command: emptiness, then the length, then the first byte
// that is a blank (outside a quoted local part), a control character, "<" or ">", then bytes beyond ASCII
// that are not UTF-8, then the Mailbox syntax ("@", local part, domain), then the IDNA 2008 rules of a
// domain beyond ASCII.
enum class AddressFault {
    None,
    Empty,
    TooLong,         // more than kMaxAddressLength bytes
    BlankOrControl,  // space outside a quoted local part, or a C0 control character (tab, CR and LF among
                     // them) or DEL anywhere
    AngleBracket,    // "<" or ">"
    NotUtf8,         // bytes from 0x80 on that are not well-formed UTF-8 (RFC 3629)
    NotMailbox,      // no "@" at all, so no local-part@domain
    NotLocalPart,    // before the last "@": neither a dot-string nor a quoted string
    NotDomain,       // after the last "@": neither a domain name nor an address literal
    NotIdna,         // a domain beyond ASCII that IDNA 2008 refuses (DomainToAscii)
};

// The fault in words, to follow "the address ..." in a diagnostic: "is empty", "holds \"<\" or \">\"",
// "has a domain (after the last \"@\") that is neither ..." and so on, naming the part that is wrong; ""
// for AddressFault::None.
const char* AddressFaultText(AddressFault fault) noexcept;

// The fault of `address` (without angle brackets); AddressFault::None for a usable one.
AddressFault CheckAddress(std::string_view address) noexcept;

// True when `name` is a domain name as RFC 5321 section 4.1.2 writes one ("Domain"): dot-separated labels
// of letters, digits and hyphens, none empty, longer than 63 octets or starting or ending with a hyphen;
// at most 255 octets in all (RFC 1035 section 2.3.4).
bool IsDomainName(std::string_view name) noexcept;

// True when CheckAddress finds no fault.
bool IsUsableAddress(std::string_view address) noexcept;

// A text taken apart as "display name <address>" (RFC 5322 section 3.4, "name-addr"), or as a bare address.
struct NameAddr {
    std::string_view displayName;  // everything before the first "<", exactly as written; empty for a bare address
    std::string_view address;      // without angle brackets
    bool bracketed = false;        // written as "<address>", with or without a display name
};

// Splits `text` as it stands, trimming nothing (callers trim what their input may carry around it). A text
// that ends in ">" and holds a "<" is "display name <address>", the first "<" opening the address, so that
// "a <b<c@d>" gives the address "b<c@d", which CheckAddress refuses, rather than a guess at a name the
// writer may not have meant. Any other text is a bare address, taken whole. Never fails.
NameAddr SplitNameAddr(std::string_view text) noexcept;

// True when `name` can stand before "<address>" in a header field: no control character but tab. A line
// break would end the field and start one of the writer's choosing; other controls have no place in a name.
bool IsUsableDisplayName(std::string_view name) noexcept;

}  // namespace postrix
