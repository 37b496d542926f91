// Internationalised addresses (RFC 6531, RFC 6532) in a session of SmtpClient: with SMTPUTF8 they go in
// UTF-8, their domains mapped as IDNA 2008 maps them; without it their domains go as A-labels, and a local
// part beyond ASCII cannot go at all.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "postrix/mail/idna.h"
#include "postrix/mail/mailbox.h"
#include "postrix/mail/mailmessage.h"
#include "postrix/smtp/client.h"
#include "postrix/smtp/commands.h"

namespace postrix {

namespace {

// One address of the message that a conversion may replace, and where it stands.
struct AddressSlot {
    const char* role;  // for the detail: "the sender address", "the recipient address"
    std::string* text;
    std::size_t start;  // of the address within *text
    std::size_t length;
};

std::vector<AddressSlot> AddressSlots(MailMessage& message) {
    std::vector<AddressSlot> slots;
    // "name <address>" keeps its name, and the blanks around it; a bare sender is the address as a whole
    // (EnvelopeAddress). The address in brackets is the last text of the sender.
    const std::string sender = EnvelopeAddress(message.sender);
    const std::size_t start = message.sender.rfind(sender);
    slots.push_back({"the sender address", &message.sender, start == std::string::npos ? 0 : start,
                     start == std::string::npos ? message.sender.size() : sender.size()});
    for (std::vector<Recipient>* list : {&message.toList, &message.ccList, &message.bccList}) {
        for (Recipient& recipient : *list) {
            slots.push_back({"the recipient address", &recipient.address, 0, recipient.address.size()});
        }
    }
    return slots;
}

}  // namespace

bool SmtpClient::FitAddressesToServer(MailMessage& message) {
    smtpUtf8_ = false;
    // An address that cannot stand in a command at all is the envelope check's to refuse, as it is.
    if (!EnvelopeProblem(message).empty()) return true;
    std::vector<AddressSlot> slots = AddressSlots(message);
    const auto address = [](const AddressSlot& slot) {
        return std::string_view(*slot.text).substr(slot.start, slot.length);
    };
    bool international = false;
    for (const AddressSlot& slot : slots) international = international || HoldsNonAscii(address(slot));
    if (!international) return true;
    // With SMTPUTF8 a domain may stay in UTF-8, but only in the form its A-labels name: mapped as it would
    // be without (a soft hyphen dropped, U+3002 a dot, full-width letters ASCII), and refused alike.
    const bool utf8 = extensions_.Has("SMTPUTF8");
    // Every address is converted before any is changed: a message that cannot go is left as it was.
    std::vector<std::string> converted;
    for (const AddressSlot& slot : slots) {
        const std::string_view was = address(slot);
        std::string problem;
        const std::optional<std::string> fitted = !HoldsNonAscii(was) ? std::optional<std::string>(was)
                                                  : utf8              ? AddressToUnicode(was, problem)
                                                                      : AddressToAscii(was, problem);
        if (fitted) {
            converted.push_back(*fitted);
            continue;
        }
        std::string named = std::string(slot.role) + " \"" + DetailText(was) + "\" " + problem;
        if (!utf8 && HoldsNonAscii(was.substr(0, was.rfind('@')))) {
            named += ehloAnswered_ ? "; the server does not offer it"
                                   : "; the session began with HELO, which learns of no extension";
            Fail("SMTPUTF8 not available", SmtpFailure::NeedsSmtpUtf8, std::move(named));
        } else {
            Fail("Invalid address", SmtpFailure::InvalidArgument, std::move(named));
        }
        return false;
    }
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const std::string_view was = address(slots[i]);
        smtpUtf8_ = smtpUtf8_ || (utf8 && HoldsNonAscii(converted[i]));
        if (was == converted[i]) continue;
        Trace(TraceEvent::Note,
              std::string(utf8 ? "its domain mapped (IDNA 2008): " : "the server does not offer SMTPUTF8: ") +
                  std::string(was) + " goes as " + converted[i]);
        slots[i].text->replace(slots[i].start, slots[i].length, converted[i]);
    }
    return true;
}

}  // namespace postrix
