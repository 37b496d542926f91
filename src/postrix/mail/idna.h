// Internationalised domain names (IDNA 2008, RFC 5890 to 5893): for a server that does not take UTF-8
// addresses a domain written with U-labels ("bücher.example") becomes its A-labels
// ("xn--bcher-kva.example"), through libidn2; for one that does, the same domain mapped and checked alike,
// in UTF-8.
//
// The conversion is libidn2's idn2_to_ascii_8z with IDN2_NONTRANSITIONAL: UTS #46 mapping first (upper
// case to lower, full-width to ASCII, NFC), as mail programs and browsers do with what people type, but
// non-transitional, so that "ß", final sigma and the joiners keep the meaning IDNA 2008 gives them instead
// of being mapped to other names (transitional processing would send mail for "straße.de" to
// "strasse.de"). libidn2 checks the IDNA 2008 rules themselves (disallowed code points, bidi, contextual
// rules, hyphens, label lengths) and refuses what breaks them. IDN2_USE_STD3_ASCII_RULES is not given:
// libidn2 2.3 then drops a character such as "_" without a word and names another domain. Instead the
// result must be a domain name of letters, digits and hyphens (IsDomainName), as SMTP needs (RFC 5321
// section 4.1.2), or it is refused.
//
// libidn2 is loaded at the first domain beyond ASCII (by its soname, as the system's loader would), so
// that a run naming ASCII domains only never maps it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "postrix/text/asciitext.h"

namespace postrix {

// `domain` in ASCII. A domain of ASCII alone comes back unchanged, libidn2 not asked: its form is the
// address rule's business (postrix/mail/address.h). Otherwise the conversion above; nothing, with
// `problem` saying why ("is not UTF-8", or libidn2's reason, "string contains a disallowed character"),
// when the domain is not UTF-8, holds a NUL, is refused by libidn2, or converts to no domain name
// (IsDomainName: e.g. longer than 255 octets), or when libidn2 cannot be loaded ("cannot load
// libidn2.so.0: " and why). Pure.
std::optional<std::string> DomainToAscii(std::string_view domain, std::string& problem);

// `domain` as a server that offers SMTPUTF8 (RFC 6531) takes it: in UTF-8, but in the form the conversion
// above gives, each of its A-labels written back as its U-label (libidn2's idn2_to_unicode_8z8z). What
// UTS #46 maps is mapped here too ("\xE3\x80\x82" U+3002 becomes ".", full-width letters ASCII, upper case
// lower, a soft hyphen is dropped) and what IDNA 2008 refuses is refused, so that a domain never goes in a
// form other than the one its A-labels name. A domain of ASCII alone comes back unchanged. Nothing, with
// `problem` saying why, when DomainToAscii refuses the domain or the A-labels cannot be read back. Pure.
std::optional<std::string> DomainToUnicode(std::string_view domain, std::string& problem);

// `address` (local-part@domain) with an internationalised domain made ASCII by DomainToAscii; an
// address literal and an ASCII domain stay as they are. Nothing, with `problem` saying why, when the local
// part holds a byte beyond ASCII (only SMTPUTF8, RFC 6531, carries that: there is no ASCII form of it),
// when there is no "@", or when DomainToAscii refuses the domain. Pure.
std::optional<std::string> AddressToAscii(std::string_view address, std::string& problem);

// The same for a server that offers SMTPUTF8: `address` with its domain in the form DomainToUnicode gives,
// its local part as it is (UTF-8 or not: SMTPUTF8 carries it); an address literal and an ASCII domain stay
// as they are. Nothing, with `problem` saying why, when there is no "@" or DomainToUnicode refuses the
// domain. Pure.
std::optional<std::string> AddressToUnicode(std::string_view address, std::string& problem);

}  // namespace postrix
