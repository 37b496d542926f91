// The name a client gives in HELO or EHLO (RFC 5321 section 4.1.4): its fully qualified domain name, or,
// when it has none, the address literal of its end of the connection.
#pragma once

#include <string>
#include <string_view>

namespace postrix {

// "[192.0.2.1]" for an IPv4 address, "[IPv6:2001:db8::1]" for an IPv6 one (RFC 5321 section 4.1.3), and
// the IPv4 form for an IPv4 address mapped into IPv6 ("::ffff:192.0.2.1"). A zone ("%eth0") is dropped:
// it means nothing to the server. Empty for a text that is no numeric address.
std::string AddressLiteral(std::string_view numericAddress);

// The first of: `fullyQualifiedName` when it is a domain name (IsDomainName), the address literal of
// `localAddress`, `shortName` when it is a domain name, "localhost". A name the system gives is not
// trusted as it is: one holding a blank, CR or LF would make the greeting another command.
std::string ChooseHeloName(std::string_view fullyQualifiedName, std::string_view localAddress,
                           std::string_view shortName);

}  // namespace postrix
