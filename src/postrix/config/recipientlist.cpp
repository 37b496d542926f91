#include "postrix/config/recipientlist.h"

#include "postrix/mail/address.h"
#include "postrix/text/asciitext.h"

namespace postrix {

namespace {

// What is wrong with `address` as one mailbox of an SMTP command, or empty when nothing is.
std::string AddressProblem(std::string_view address) {
    switch (CheckAddress(address)) {
    case AddressFault::None: break;
    case AddressFault::Empty: return "has no address";
    case AddressFault::TooLong: return "has an address longer than " + std::to_string(kMaxAddressLength) + " bytes";
    case AddressFault::BlankOrControl: return "has a blank or control character in its address";
    case AddressFault::AngleBracket: return "has \"<\" or \">\" in its address";
    case AddressFault::NotUtf8:
    case AddressFault::NotMailbox:
    case AddressFault::NotLocalPart:
    case AddressFault::NotDomain:
    case AddressFault::NotIdna: return std::string("has an address that ") + AddressFaultText(CheckAddress(address));
    }
    return {};
}

// An angle bracket that does not belong to the "<address>" ending the entry. Read as a bare address such an
// entry would only be refused for its bracket; it is named malformed instead, since it is most likely a
// bracket left open, or a ";" forgotten after the ">" (text that would otherwise be dropped unsent).
bool HasStrayAngleBracket(std::string_view entry, const NameAddr& parts) {
    if (!parts.bracketed) return entry.find_first_of("<>") != std::string_view::npos;
    return parts.displayName.find('>') != std::string_view::npos;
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

        const NameAddr parts = SplitNameAddr(entry);
        if (HasStrayAngleBracket(entry, parts)) {
            problem = "entry \"" + std::string(entry) + "\" is malformed (expected address or name <address>)";
            return std::nullopt;
        }
        std::string wrong = AddressProblem(parts.address);
        // The name goes into a header line, where a line break would start a header field of its own.
        if (wrong.empty() && !IsUsableDisplayName(parts.displayName)) wrong = "has a control character in its name";
        if (!wrong.empty()) {
            problem = "entry \"" + std::string(entry) + "\" " + wrong;
            return std::nullopt;
        }
        recipients.push_back({std::string(parts.address), std::string(parts.displayName)});
    }
    if (recipients.empty()) {
        problem = "the list holds no address";
        return std::nullopt;
    }
    return recipients;
}

std::string RecipientArgumentProblem(std::string_view address) {
    const AddressFault fault = CheckAddress(address);
    if (fault == AddressFault::None) return {};
    // The address is named as given: the diagnostic shows it made safe for the terminal.
    std::string problem = "the recipient address \"" + std::string(address) + "\" " + AddressFaultText(fault);
    if (fault == AddressFault::NotUtf8 || fault == AddressFault::NotMailbox || fault == AddressFault::NotLocalPart ||
        fault == AddressFault::NotDomain || fault == AddressFault::NotIdna) {
        return problem;
    }
    return problem + ": it must be a bare address of 1 to " + std::to_string(kMaxAddressLength) +
           " bytes with no control characters, \"<\" or \">\", and no blanks but inside a quoted local part";
}

}  // namespace postrix
