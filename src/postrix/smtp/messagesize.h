// Message size declaration (RFC 1870, the SMTP SIZE extension).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "postrix/smtp/ehloextensions.h"

namespace postrix {

// The octets SmtpClient sends after the 354 for a message of this header and body, the final ".\r\n"
// excepted: each text dot-escaped as DotEscaper does it (line ends made CR LF, a "." doubled at the start of
// a line), then the CR LF that ends the data's last line. This is the value of "SIZE=" in MAIL. It counts
// the doubled dots, which RFC 1870 section 3 lets a client leave out: the value is then exactly what goes
// on the wire, never less than what the server stores. Linear in the texts; never fails.
std::uint64_t DataSize(std::string_view header, std::string_view body);

// The largest message the server takes, from its EHLO reply (RFC 1870 section 4): the number after SIZE.
// None when SIZE is not announced, has no number or 0 (no fixed limit), or the number is not a plain
// decimal (taken as no limit rather than refusing mail over a server's typo). A number too large for 64
// bits is as good as no limit.
std::optional<std::uint64_t> AnnouncedSizeLimit(const EhloExtensions& extensions);

}  // namespace postrix
