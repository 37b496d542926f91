#include "postrix/smtp/commands.h"

#include <array>

#include "postrix/mail/mailbox.h"
#include "postrix/mail/mailmessage.h"
#include "postrix/smtp/error.h"
#include "postrix/smtp/headerrule.h"

namespace postrix {

namespace {

constexpr std::array<RecipientKind, 3> kEnvelopeOrder{RecipientKind::To, RecipientKind::Cc, RecipientKind::Bcc};

}  // namespace

std::string MailCommand(std::string_view envelopeSender, std::optional<std::uint64_t> size) {
    std::string command = "MAIL From: <";
    command += envelopeSender;
    command += '>';
    if (size) command += " SIZE=" + std::to_string(*size);
    command += "\r\n";
    return command;
}

std::string RcptCommand(std::string_view address) {
    std::string command = "RCPT TO: <";
    command += address;
    command += ">\r\n";
    return command;
}

std::vector<std::string> EnvelopeRecipients(const MailMessage& message) {
    std::vector<std::string> addresses;
    std::string address;
    std::string displayName;
    for (const RecipientKind kind : kEnvelopeOrder) {
        for (int i = 0; i < message.RecipientCount(kind); ++i) {
            if (message.FetchRecipient(address, displayName, i, kind)) addresses.push_back(address);
        }
    }
    return addresses;
}

std::string EnvelopeProblem(const MailMessage& message) {
    // "Name <address>" is what people write in a From setting; the envelope takes the address alone.
    if (HoldsLineBreak(EnvelopeAddress(message.sender))) {
        return "the sender address holds a line break: " + DetailText(message.sender);
    }
    for (const std::string& address : EnvelopeRecipients(message)) {
        if (HoldsLineBreak(address)) return "a recipient address holds a line break: " + DetailText(address);
    }
    return "";
}

}  // namespace postrix
