#include "postrix/smtp/headerrule.h"

#include <algorithm>
#include <string>

#include "postrix/mail/mailbox.h"
#include "postrix/mail/mailmessage.h"
#include "postrix/mail/mimemessage.h"
#include "postrix/text/asciitext.h"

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

namespace {

bool HoldsControl(std::string_view text) { return std::any_of(text.begin(), text.end(), IsControlCharacter); }

bool HoldsControlButTab(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c != '\t' && IsControlCharacter(c); });
}

}  // namespace

const char* FieldWithControlCharacter(const MailMessage& message) {
    // The sender's address part is the envelope check's to judge; its display name is ours.
    const std::string_view sender = message.sender;
    const std::string address = EnvelopeAddress(message.sender);
    if (HoldsControlButTab(sender) && !HoldsControl(address)) return "the display name of the sender";
    if (HoldsControlButTab(message.subject)) return "the subject";
    if (HoldsControlButTab(message.mailer)) return "the mailer name";
    for (const Recipient& recipient : message.toList) {
        if (HoldsControlButTab(recipient.displayName)) return "a display name of a To recipient";
    }
    for (const Recipient& recipient : message.ccList) {
        if (HoldsControlButTab(recipient.displayName)) return "a display name of a Cc recipient";
    }
    if (HoldsControl(message.messageId)) return "the message id";
    if (HoldsControl(message.charset)) return "the charset";
    // The MIME message's own values are written as they are: a line break there is a header line or a
    // part of the caller's choosing.
    if (const auto* mime = dynamic_cast<const MimeMessage*>(&message)) {
        if (HoldsControl(mime->contentType)) return "the content type";
        if (HoldsControl(mime->boundary)) return "the boundary";
        for (const MimePart& part : mime->parts) {
            if (HoldsControl(part.parameters)) return "the parameters of a part";
        }
    }
    return nullptr;
}

}  // namespace postrix
