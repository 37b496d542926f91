// Message-ID field values (RFC 5322 section 3.6.4): "<" unique part "@" domain ">".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace postrix {

// The domain for a message's identifier: the domain of the sender's address (the part after its last "@",
// taken from "name <address>" too) when it is a usable one, else `hostName` when that is usable, else
// "localhost". Usable: a dot-atom (RFC 5322 section 3.2.3) or an address literal in brackets without
// blanks, brackets or backslashes inside.
std::string MessageIdDomain(std::string_view sender, std::string_view hostName);

// "<" time "." random "@" domain ">": the time in microseconds since 1970 and the random bytes, each as
// lower-case hexadecimal digits. Pure: the same inputs give the same identifier.
std::string FormatMessageId(std::uint64_t microseconds, std::span<const unsigned char> random, std::string_view domain);

// A new identifier for a message from `sender`: the current time and 16 bytes of the system's
// cryptographic random source, so that identifiers made at the same moment by other processes or threads
// still differ (should the source give nothing, the process id and a counter stand in for it). The host
// name used when the sender gives no domain is the fully qualified one when the system knows it.
std::string MakeMessageId(std::string_view sender);

}  // namespace postrix
