#include "postrix/smtp/commands.h"

#include <array>

#include "postrix/mail/address.h"
#include "postrix/mail/mailbox.h"
#include "postrix/mail/mailmessage.h"
#include "postrix/smtp/error.h"
#include "postrix/smtp/headerrule.h"

namespace postrix {

namespace {

constexpr std::array<RecipientKind, 3> kEnvelopeOrder{RecipientKind::To, RecipientKind::Cc, RecipientKind::Bcc};

// What keeps `address` out of a command, in words, or "" when nothing does. A line break is named as such:
// it is what would start a command of its own.
std::string AddressProblem(std::string_view address) {
    if (HoldsLineBreak(address)) return "holds a line break";
    switch (CheckAddress(address)) {
    case AddressFault::None: return "";
    case AddressFault::Empty: return "is empty";
    case AddressFault::TooLong: return "is longer than " + std::to_string(kMaxAddressLength) + " bytes";
    case AddressFault::BlankOrControl: return "holds a blank or a control character";
    case AddressFault::AngleBracket: return "holds \"<\" or \">\"";
    case AddressFault::NotUtf8:
    case AddressFault::NotMailbox:
    case AddressFault::NotLocalPart:
    case AddressFault::NotDomain:
    case AddressFault::NotIdna: return AddressFaultText(CheckAddress(address));
    }
    return "";
}

}  // namespace

std::string MailCommand(std::string_view envelopeSender, std::optional<std::uint64_t> size, bool eightBit,
                        bool smtpUtf8, std::string_view dsnParameters) {
    std::string command = "MAIL From: <";
    command += envelopeSender;
    command += '>';
    if (size) command += " SIZE=" + std::to_string(*size);
    if (eightBit) command += " BODY=8BITMIME";
    if (smtpUtf8) command += " SMTPUTF8";
    command += dsnParameters;
    command += "\r\n";
    return command;
}

std::string RcptCommand(std::string_view address, std::string_view dsnParameters) {
    std::string command = "RCPT TO: <";
    command += address;
    command += '>';
    command += dsnParameters;
    command += "\r\n";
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
    // An empty sender is the null reverse-path of RFC 5321 section 4.5.5, which bounces carry.
    const std::string sender = EnvelopeAddress(message.sender);
    if (!sender.empty()) {
        const std::string problem = AddressProblem(sender);
        if (!problem.empty()) return "the sender address " + problem + ": " + DetailText(message.sender);
    }
    for (const std::string& address : EnvelopeRecipients(message)) {
        const std::string problem = AddressProblem(address);
        if (!problem.empty()) return "a recipient address " + problem + ": " + DetailText(address);
    }
    return "";
}

}  // namespace postrix
