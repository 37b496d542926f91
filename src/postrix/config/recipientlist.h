// Recipients as users write them on the command line and in the settings file: the one address of the
// second argument, and ";"-separated lists of entries, each a bare address or "display name <address>".
// Addresses and display names follow the one rule of postrix/mail/address.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "postrix/mail/mailmessage.h"

namespace postrix {

// The recipients of `list`, in order. Blanks around each entry are dropped and empty entries skipped (so
// "a@x; b@y;" is two recipients); each entry is then taken apart by SplitNameAddr, the display name kept
// exactly as written before "<" (as MailMessage::AppendRecipientList keeps it, so the header shows it so).
// Returns nothing, with `problem` naming the entry, when the list holds no address at all; when an entry is
// malformed: a "<" or ">" outside "<address>" at its end, such as "<" without ">", ">" before "<", or text
// after the ">"; when CheckAddress finds the address empty, longer than kMaxAddressLength, or holding a
// blank, a control character, "<" or ">"; or when a display name holds a control character other than tab
// (any of which would break the SMTP command or the header it goes into).
std::optional<std::vector<Recipient>> ReadRecipientList(std::string_view list, std::string& problem);

// What is wrong with `address`, the recipient given as the program's second argument, in one line for the
// diagnostic; empty when CheckAddress finds nothing. The argument is a bare address: a display name or
// angle brackets are refused like any other "<" or ">".
std::string RecipientArgumentProblem(std::string_view address);

}  // namespace postrix
