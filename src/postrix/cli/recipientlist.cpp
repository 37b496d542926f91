#include "postrix/cli/recipientlist.h"

#include "postrix/text/asciitext.h"

namespace postrix {

namespace {

// What is wrong with `address` as one mailbox of an SMTP command, or empty when nothing is.
std::string AddressProblem(std::string_view address) {
    if (address.empty()) return "has no address";
    if (address.size() > kMaxAddressLength) {
        return "has an address longer than " + std::to_string(kMaxAddressLength) + " bytes";
    }
    for (const char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return "has a blank or control character in its address";
        if (c == '<' || c == '>') return "has \"<\" or \">\" in its address";
    }
    return {};
}

}  // namespace

std::optional<std::vector<Recipient>> ReadRecipientList(std::string_view list, std::string& problem) {
    std::vector<Recipient> recipients;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string_view::npos) end = list.size();
        const std::string_view entry = TrimBlanks(list.substr(start, end - start));
        start = end + 1;
        if (entry.empty()) continue;

        // The library's reading of an entry, so that the program and the library agree on what a list means.
        MailMessage scratch;
        Recipient recipient;
        if (!scratch.AppendRecipientList(std::string(entry), RecipientKind::To) ||
            !scratch.FetchRecipient(recipient.address, recipient.displayName, 0, RecipientKind::To)) {
            problem = "entry \"" + std::string(entry) + "\" is malformed (expected address or name <address>)";
            return std::nullopt;
        }
        std::string wrong = AddressProblem(recipient.address);
        // The name goes into a header line, where a line break would start a header field of its own.
        for (const char c : recipient.displayName) {
            const auto byte = static_cast<unsigned char>(c);
            if (wrong.empty() && ((byte < 0x20 && c != '\t') || byte == 0x7F)) {
                wrong = "has a control character in its name";
            }
        }
        if (!wrong.empty()) {
            problem = "entry \"" + std::string(entry) + "\" " + wrong;
            return std::nullopt;
        }
        recipients.push_back(std::move(recipient));
    }
    if (recipients.empty()) {
        problem = "the list holds no address";
        return std::nullopt;
    }
    return recipients;
}

}  // namespace postrix
