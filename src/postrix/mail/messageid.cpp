#include "postrix/mail/messageid.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>

#include "postrix/mail/idna.h"
#include "postrix/mail/mailbox.h"
#include "postrix/sys/hostname.h"
#include "postrix/sys/randombytes.h"
#include "postrix/text/hexdigits.h"

namespace postrix {
namespace {

// atext of RFC 5322 section 3.2.3.
bool IsAtext(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
}

bool IsDotAtom(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.') return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '.') {
            if (text[i + 1] == '.') return false;
        } else if (!IsAtext(text[i])) {
            return false;
        }
    }
    return true;
}

bool IsLiteral(std::string_view text) {
    if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
    for (const char c : text.substr(1, text.size() - 2)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '[' || c == ']' || c == '\\') return false;
    }
    return true;
}

bool IsUsableDomain(std::string_view text) { return IsDotAtom(text) || IsLiteral(text); }

// `bytes` as base32 digits (RFC 4648 section 6, lower case, no padding): 5 bits a digit from the first
// bit on, the last digit filled up with zero bits. Shorter than hexadecimal, so that a Message-ID with a
// domain of ordinary length fits its line.
std::string Base32(std::span<const unsigned char> bytes) {
    constexpr std::string_view kDigits = "abcdefghijklmnopqrstuvwxyz234567";
    std::string digits;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const unsigned char byte : bytes) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            digits += kDigits[(buffer >> bits) & 31];
        }
    }
    if (bits > 0) digits += kDigits[(buffer << (5 - bits)) & 31];
    return digits;
}

// The usable domain of the sender's address, or "" when it has none.
std::string SenderDomain(std::string_view sender) {
    const Mailbox mailbox = ParseMailbox(sender);
    const std::size_t at = mailbox.address.rfind('@');
    if (at == std::string::npos) return {};
    std::string domain = mailbox.address.substr(at + 1);
    // An internationalised domain gives its A-label: the identifier stays ASCII whatever the server takes,
    // and is the same whether the addresses go as UTF-8 or not.
    if (HoldsNonAscii(domain)) {
        std::string problem;
        domain = DomainToAscii(domain, problem).value_or("");
    }
    return IsUsableDomain(domain) ? domain : std::string();
}

}  // namespace

std::string MessageIdDomain(std::string_view sender, std::string_view hostName) {
    std::string domain = SenderDomain(sender);
    if (!domain.empty()) return domain;
    if (IsUsableDomain(hostName)) return std::string(hostName);
    return "localhost";
}

std::string FormatMessageId(std::uint64_t microseconds, std::span<const unsigned char> random, std::string_view domain,
                            std::size_t maxLength) {
    std::array<unsigned char, 8> time{};
    for (std::size_t i = 0; i < time.size(); ++i) {
        time[i] = static_cast<unsigned char>(microseconds >> (8 * (time.size() - 1 - i)));
    }
    std::string randomDigits = Base32(random);
    const std::size_t fixed = 1 + 13 + 1 + 1 + domain.size() + 1;  // "<" time "." "@" domain ">"
    constexpr std::size_t kFewestRandomDigits = 16;
    if (fixed + randomDigits.size() > maxLength && randomDigits.size() > kFewestRandomDigits) {
        randomDigits.resize(std::max(kFewestRandomDigits, maxLength > fixed ? maxLength - fixed : 0));
    }
    std::string id = "<";
    id += Base32(time).substr(0, 13);
    id += '.';
    id += randomDigits;
    id += '@';
    id += domain;
    id += '>';
    return id;
}

std::string MakeMessageId(std::string_view sender) {
    std::array<unsigned char, 16> random{};
    if (!RandomBytes(random)) {
        // Without a random source the process id and a per-process counter keep identifiers apart.
        static std::atomic<std::uint64_t> counter{0};
        const std::uint64_t parts[] = {static_cast<std::uint64_t>(::getpid()), counter++};
        for (std::size_t i = 0; i < random.size(); ++i) {
            random[i] = static_cast<unsigned char>(parts[i / 8] >> (8 * (i % 8)));
        }
    }
    const auto now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
    // The host's names are looked up only when the sender gives no domain: that may ask a name server.
    std::string domain = SenderDomain(sender);
    if (domain.empty()) {
        const std::string fqdn = FullyQualifiedHostName();
        domain = MessageIdDomain(sender, fqdn.empty() ? LocalHostName() : fqdn);
    }
    return FormatMessageId(static_cast<std::uint64_t>(now.count()), random, domain);
}

}  // namespace postrix
