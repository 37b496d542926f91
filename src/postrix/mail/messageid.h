// Message-ID field values (RFC 5322 section 3.6.4): "<" unique part "@" domain ">".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace postrix {

// The domain for a message's identifier: the domain of the sender's address (the part after its last "@",
// taken from "name <address>" too; an internationalised one as its A-label, DomainToAscii) when it is a
// usable one, else `hostName` when that is usable, else
// "localhost". Usable: a dot-atom (RFC 5322 section 3.2.3) or an address literal in brackets without
// blanks, brackets or backslashes inside.
std::string MessageIdDomain(std::string_view sender, std::string_view hostName);

// Longest identifier, so that "Message-ID: " and the identifier fit a header line of 78 characters: the
// field has no place to fold (no fold goes between a field name and its value).
inline constexpr std::size_t kMaxMessageId = 66;

// "<" time "." random "@" domain ">": the time in microseconds since 1970 as 13 base32 digits and the
// random bytes as base32 digits (RFC 4648 section 6, in lower case: a-z and 2-7, no padding), 26 for 16
// bytes. When the identifier would be longer than `maxLength`, the random digits are cut to fit, but
// never below 16 of them (80 bits): a domain too long for that makes a longer identifier. Pure: the same
// inputs give the same identifier.
std::string FormatMessageId(std::uint64_t microseconds, std::span<const unsigned char> random, std::string_view domain,
                            std::size_t maxLength = kMaxMessageId);

// A new identifier for a message from `sender`: the current time and 16 bytes of the system's
// cryptographic random source, so that identifiers made at the same moment by other processes or threads
// still differ (should the source give nothing, the process id and a counter stand in for it). The host
// name used when the sender gives no domain is the fully qualified one when the system knows it.
std::string MakeMessageId(std::string_view sender);

}  // namespace postrix
