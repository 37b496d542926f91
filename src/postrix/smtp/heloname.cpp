/*
 * Picks the name a client gives in HELO or EHLO. The order is a valid fully qualified name, then
 * the local address as an address literal, then a valid short name, then "localhost".
 * AddressLiteral parses its text with inet_pton, so only a numeric address yields a literal.
 */
#include "postrix/smtp/heloname.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>

#include "postrix/mail/address.h"

namespace postrix {

std::string AddressLiteral(std::string_view numericAddress) {
    // The zone is cut before parsing because inet_pton takes none, so "fe80::1%eth0" becomes
    // "[IPv6:fe80::1]".
    std::string text(numericAddress.substr(0, numericAddress.find('%')));
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return "[" + text + "]";
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return {};
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        // Written from the bytes, whichever way the text spelt it ("::ffff:c000:201" as well).
        std::array<char, INET_ADDRSTRLEN> mapped{};
        if (::inet_ntop(AF_INET, &v6.s6_addr[12], mapped.data(), mapped.size()) != nullptr) {
            return "[" + std::string(mapped.data()) + "]";
        }
    }
    return "[IPv6:" + text + "]";
}

std::string ChooseHeloName(std::string_view fullyQualifiedName, std::string_view localAddress,
                           std::string_view shortName) {
    if (IsDomainName(fullyQualifiedName)) return std::string(fullyQualifiedName);
    std::string literal = AddressLiteral(localAddress);
    if (!literal.empty()) return literal;
    if (IsDomainName(shortName)) return std::string(shortName);
    return "localhost";
}

}  // namespace postrix
