// The rule that keeps a caller's text from adding header fields to a message (RFC 5322 section 2.2): a
// field value with a line break would end its field early and start one of the caller's choosing.
#pragma once

#include <string_view>

namespace postrix {

class MailMessage;

// True when `text` holds CR or LF.
bool HoldsLineBreak(std::string_view text);

// The header field value of `message` that holds a line break, named for a failure detail ("the subject",
// "the mailer name", "the display name of the sender", "a display name of a To recipient", "... of a Cc
// recipient" or "an added header field", one of extraFields); nullptr when none does. A line break in the sender's envelope address is not named here:
// it is the invalid address it is (see EnvelopeProblem).
const char* FieldWithLineBreak(const MailMessage& message);

}  // namespace postrix
