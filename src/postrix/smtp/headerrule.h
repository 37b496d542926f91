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

// The header field value of `message` that holds a control character (CR and LF among them) where none
// may stand, named for a failure detail; nullptr when none does. Tab may stand in the texts that are folded
// or encoded (the subject, the mailer name, display names); the values the library writes as they are
// hold no control character at all: `messageId`, `charset`, and for a MimeMessage its `contentType`,
// `boundary` and the parameters of each part. A caller's text could otherwise end its field and add
// header lines or MIME parts of its choosing (RFC 5322 section 2.2, RFC 2045 section 5.1).
const char* FieldWithControlCharacter(const MailMessage& message);

}  // namespace postrix
