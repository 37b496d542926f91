#include "postrix/commandline/headeroptions.h"

#include <algorithm>

#include "postrix/text/asciitext.h"

namespace postrix {

namespace {

// The fields MimeMessage writes: one given again would make a message with two of them, which readers
// take differently (RFC 5322 section 3.6 allows one of each).
constexpr std::string_view kOwnFields[] = {
    "From",
    "To",
    "Cc",
    "Bcc",
    "Date",
    "Message-ID",
    "Subject",
    "X-Mailer",
    "MIME-Version",
    "Content-Type",
    "Content-Transfer-Encoding",
};

bool HoldsControl(std::string_view text) { return std::any_of(text.begin(), text.end(), IsControlCharacter); }

}  // namespace

std::string HeaderFieldProblem(std::string_view field) {
    const std::size_t colon = field.find(':');
    const std::string_view name = field.substr(0, colon);
    if (colon == std::string_view::npos || name.empty()) return "must be \"Name: value\"";
    const bool nameOk = std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7F; });
    if (!nameOk) return "the field name must be printable ASCII without blanks";
    const std::string_view value = field.substr(colon + 1);
    if (HoldsControl(value)) return "the value holds a line break or another control character";
    if (HoldsNonAscii(value)) return "the value must be ASCII";
    if (TrimBlanks(value).empty()) return "the value is empty";
    for (const std::string_view own : kOwnFields) {
        if (EqualsIgnoringCase(name, own)) return "the message writes " + std::string(own) + " itself";
    }
    return {};
}

std::string HeaderOptionsProblem(const CommandLine& commandLine) {
    if (commandLine.subject && HoldsControl(*commandLine.subject)) {
        return "option --subject: the text holds a line break or another control character";
    }
    if (commandLine.from && HoldsControl(*commandLine.from)) {
        return "option --from: the address holds a line break or another control character";
    }
    for (const std::string& field : commandLine.headers) {
        const std::string problem = HeaderFieldProblem(field);
        if (!problem.empty()) return "option --header \"" + field + "\": " + problem;
    }
    return {};
}

}  // namespace postrix
