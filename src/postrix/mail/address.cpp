#include "postrix/mail/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

#include "postrix/codec/utf8.h"
#include "postrix/mail/idna.h"
#include "postrix/text/asciitext.h"

namespace postrix {

namespace {

bool IsAlphaDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsBeyondAscii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// RFC 5321 section 4.1.2, "atext" of RFC 5322, with the UTF-8 characters RFC 6531 section 3.3 adds (the
// whole address has been found UTF-8 before).
bool IsAtomCharacter(char c) {
    return IsAlphaDigit(c) || IsBeyondAscii(c) ||
           std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// Dot-string: atoms separated by single dots, none empty.
bool IsDotString(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.') return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '.' ? text[i + 1] == '.' : !IsAtomCharacter(text[i])) return false;
    }
    return true;
}

// Quoted-string: DQUOTE, then printable ASCII with "\" and DQUOTE only as a quoted pair, then DQUOTE.
bool IsQuotedString(std::string_view text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '"') return false;
        if (text[i] == '\\' && ++i + 1 >= text.size()) return false;  // a pair needs its second character
    }
    return true;
}

// Domain: labels of letters, digits and hyphens, none starting or ending with a hyphen (RFC 1035 as
// RFC 5321 section 4.1.2 takes it), each 1 to 63 octets. With `utf8`, a label may hold UTF-8 characters
// too (a U-label, RFC 6531 section 3.3); the length of such a label is that of its A-label, which
// DomainToAscii checks.
bool IsDomain(std::string_view domain, bool utf8) {
    if (domain.empty()) return false;
    for (std::size_t start = 0; start <= domain.size();) {
        std::size_t end = domain.find('.', start);
        if (end == std::string_view::npos) end = domain.size();
        const std::string_view label = domain.substr(start, end - start);
        const bool uLabel = utf8 && HoldsNonAscii(label);
        if (label.empty() || (label.size() > 63 && !uLabel) || label.front() == '-' || label.back() == '-') {
            return false;
        }
        if (!std::all_of(label.begin(), label.end(),
                         [uLabel](char c) { return IsAlphaDigit(c) || c == '-' || (uLabel && IsBeyondAscii(c)); })) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// An IPv4 address in four decimal parts of at most three digits, 0 to 255 (RFC 5321 "IPv4-address-literal").
bool IsIpv4(std::string_view text) {
    int parts = 0;
    for (std::size_t start = 0; start <= text.size(); ++parts) {
        std::size_t end = text.find('.', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(start, end - start);
        if (part.empty() || part.size() > 3) return false;
        int value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        start = end + 1;
    }
    return parts == 4;
}

// "[IPv4]" or "[IPv6:address]" (RFC 5321 section 4.1.3); the IPv6 form as the system reads it.
bool IsAddressLiteral(std::string_view text) {
    if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
    const std::string_view inner = text.substr(1, text.size() - 2);
    constexpr std::string_view kIpv6Tag = "IPv6:";
    if (inner.size() > kIpv6Tag.size() && EqualsIgnoringCase(inner.substr(0, kIpv6Tag.size()), kIpv6Tag)) {
        const std::string_view address = inner.substr(kIpv6Tag.size());
        char terminated[INET6_ADDRSTRLEN] = {};  // inet_pton wants a terminated text; no allocation here
        if (address.size() >= sizeof terminated) return false;
        address.copy(terminated, address.size());
        in6_addr parsed{};
        return ::inet_pton(AF_INET6, terminated, &parsed) == 1;
    }
    return IsIpv4(inner);
}

}  // namespace

AddressFault CheckAddress(std::string_view address) noexcept {
    if (address.empty()) return AddressFault::Empty;
    if (address.size() > kMaxAddressLength) return AddressFault::TooLong;
    bool quoted = false;
    for (std::size_t i = 0; i < address.size(); ++i) {
        const char c = address[i];
        // Space is no control character, but outside quotes it ends the path in a command line as surely
        // as one. Inside them RFC 5321 takes it (qtextSMTP), and the server reads the path to its ">".
        if ((c == ' ' && !quoted) || IsControlCharacter(c)) return AddressFault::BlankOrControl;
        if (c == '<' || c == '>') return AddressFault::AngleBracket;
        if (c == '"') quoted = !quoted;
        // A quoted pair: the next character stands for itself, a quote that does not close included. A
        // control character or an angle bracket is no more welcome there than anywhere.
        if (c == '\\' && quoted && i + 1 < address.size()) {
            const char paired = address[++i];
            if (IsControlCharacter(paired)) return AddressFault::BlankOrControl;
            if (paired == '<' || paired == '>') return AddressFault::AngleBracket;
        }
    }
    const bool international = HoldsNonAscii(address);
    if (international && !IsValidUtf8(address)) return AddressFault::NotUtf8;
    // The last "@": a quoted local part may hold one of its own.
    const std::size_t at = address.rfind('@');
    if (at == std::string_view::npos) return AddressFault::NotMailbox;
    const std::string_view local = address.substr(0, at);
    const std::string_view domain = address.substr(at + 1);
    if (!(IsDotString(local) || IsQuotedString(local))) return AddressFault::NotLocalPart;
    if (!(IsDomain(domain, true) || IsAddressLiteral(domain))) return AddressFault::NotDomain;
    if (international && HoldsNonAscii(domain)) {
        // The conversion is the check: a domain that has no A-label is no domain, whatever the server takes.
        try {
            std::string problem;
            if (!DomainToAscii(domain, problem)) return AddressFault::NotIdna;
        } catch (...) {
            return AddressFault::NotIdna;  // no memory to convert it: taken as unusable rather than ending the run
        }
    }
    return AddressFault::None;
}

const char* AddressFaultText(AddressFault fault) noexcept {
    switch (fault) {
    case AddressFault::None: return "";
    case AddressFault::Empty: return "is empty";
    case AddressFault::TooLong: return "is longer than 254 bytes";
    case AddressFault::BlankOrControl: return "holds a blank or a control character";
    case AddressFault::AngleBracket: return "holds \"<\" or \">\"";
    case AddressFault::NotUtf8: return "holds bytes beyond ASCII that are not UTF-8";
    case AddressFault::NotIdna:
        return "has an internationalised domain that IDNA 2008 (RFC 5891) does not allow, so it has no A-label";
    case AddressFault::NotMailbox: return "has no \"@\": it is not of the form local-part@domain (RFC 5321)";
    case AddressFault::NotLocalPart:
        return "has a local part (before the last \"@\") that is neither atoms joined by single dots, such as "
               "first.last, nor a quoted string, such as \"first last\" (RFC 5321)";
    case AddressFault::NotDomain:
        return "has a domain (after the last \"@\") that is neither a domain name, of labels of letters, digits "
               "and inner hyphens of at most 63 octets each, nor an address literal such as [192.0.2.1] "
               "(RFC 5321)";
    }
    return "";
}

bool IsDomainName(std::string_view name) noexcept { return name.size() <= 255 && IsDomain(name, false); }

bool IsUsableAddress(std::string_view address) noexcept { return CheckAddress(address) == AddressFault::None; }

NameAddr SplitNameAddr(std::string_view text) noexcept {
    const std::size_t open = text.find('<');
    if (!text.ends_with('>') || open == std::string_view::npos) return {{}, text, false};
    return {text.substr(0, open), text.substr(open + 1, text.size() - open - 2), true};
}

bool IsUsableDisplayName(std::string_view name) noexcept {
    return std::none_of(name.begin(), name.end(), [](char c) { return c != '\t' && IsControlCharacter(c); });
}

}  // namespace postrix
