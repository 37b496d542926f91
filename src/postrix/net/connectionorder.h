// The order in which the addresses of one host name are tried (RFC 8305 section 4, Happy Eyeballs
// version 2).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace postrix {

// Given the address family (AF_INET6, AF_INET, ...) of each address in the resolver's order, returns the
// indices of those addresses in the order to try them: the two families taken in turn, IPv6 first, each
// keeping the resolver's order within itself (RFC 8305 section 4, a "First Address Family Count" of 1).
// Families other than IPv6 count as one group with IPv4. A list of one family comes back as it is.
// Linear in the number of addresses; never fails.
std::vector<std::size_t> ConnectionOrder(std::span<const int> families);

}  // namespace postrix
