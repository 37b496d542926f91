// Recipient lists as users write them on the command line and in the settings file: ";"-separated
// entries, each a bare address or "display name <address>" (the form of MailMessage::AppendRecipientList).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "postrix/mail/mailmessage.h"

namespace postrix {

// Longest address accepted, as for the recipient on the command line.
inline constexpr std::size_t kMaxAddressLength = 255;

// The recipients of `list`, in order. Blanks around each entry are dropped and empty entries skipped (so
// "a@x; b@y;" is two recipients); each entry is then read by MailMessage::AppendRecipientList.
// Returns nothing, with `problem` naming the entry, when the list holds no address at all, when an entry is
// malformed ("<" without ">", or ">" first), or when an address is empty, longer than kMaxAddressLength,
// or holds white space, a control character, "<" or ">", or when a display name holds a control character
// other than tab (any of which would break the SMTP command or the header it goes into).
std::optional<std::vector<Recipient>> ReadRecipientList(std::string_view list, std::string& problem);

}  // namespace postrix
