// The queue ID a server gives a message it has taken, read from its reply to the end of data. RFC 5321
// leaves the text of that reply free; the ID is what an administrator looks for in the server's logs. The
// forms recognised, in this order, each keyword in any letter case:
//
//   "queued as ID"                         Postfix: "250 2.0.0 Ok: queued as 4F2xK35Zmz1xyZ"
//   "id=ID"                                Exim: "250 OK id=1rD4Xz-0003Ab-Cd"
//   "InternalId=ID"                        Microsoft Exchange: "250 2.6.0 <...> [InternalId=1234, ...]"
//   "ID Message accepted for delivery"     Sendmail and OpenSMTPD: "250 2.0.0 3BGJ1a2b012345 Message
//                                          accepted for delivery"
//   "qp ID"                                qmail: "250 ok 1702737283 qp 12345"
//   "ID - gsmtp"                           Gmail: "250 2.0.0 OK  1702737283 d9-20020a17.5 - gsmtp"
//
// An ID is a run of letters, digits and "-", ".", "_", "@", ":" (at most 128 of them), without a "." at
// its end (the end of a sentence).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "postrix/smtp/reply.h"

namespace postrix {

// The queue ID in the text of `reply` (its lines, code and enhanced code included, as the server sent
// them), or nothing: when the reply is no success (2yz), or no form above is found.
std::optional<std::string> QueueIdOf(const SmtpReply& reply);

}  // namespace postrix
