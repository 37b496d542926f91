#include "postrix/smtp/headerrule.h"

#include "postrix/mail/mailbox.h"
#include "postrix/mail/mailmessage.h"

namespace postrix {

bool HoldsLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

const char* FieldWithLineBreak(const MailMessage& message) {
    // A line break in the envelope address is reported as the invalid address it is, when the envelope is
    // checked.
    if (HoldsLineBreak(message.sender) && !HoldsLineBreak(EnvelopeAddress(message.sender))) {
        return "the display name of the sender";
    }
    if (HoldsLineBreak(message.subject)) return "the subject";
    if (HoldsLineBreak(message.mailer)) return "the mailer name";
    for (const Recipient& recipient : message.toList) {
        if (HoldsLineBreak(recipient.displayName)) return "a display name of a To recipient";
    }
    for (const Recipient& recipient : message.ccList) {
        if (HoldsLineBreak(recipient.displayName)) return "a display name of a Cc recipient";
    }
    for (const std::string& field : message.extraFields) {
        if (HoldsLineBreak(field)) return "an added header field";
    }
    return nullptr;
}

}  // namespace postrix
