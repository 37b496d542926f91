#include "postrix/commandline/headeroptions.h"

#include <algorithm>

#include "postrix/codec/quotedprintable.h"
#include "postrix/mail/headerfold.h"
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

// The longest field a problem quotes whole.
constexpr std::size_t kShownField = 60;

bool HoldsControl(std::string_view text) { return std::any_of(text.begin(), text.end(), IsControlCharacter); }

// Whether the field, folded as the message folds it, has a line longer than RFC 5322 section 2.1.1 allows:
// a word no fold can break.
bool FoldsTooLong(std::string_view field) {
    const std::string folded = FoldHeaderField(field);
    for (std::size_t start = 0;;) {
        const std::size_t end = folded.find("\r\n", start);
        if ((end == std::string::npos ? folded.size() : end) - start > kMaxLineOctets) return true;
        if (end == std::string::npos) return false;
        start = end + 2;
    }
}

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
    if (FoldsTooLong(field)) return "a word of the value is too long to fit a header line of 998 characters";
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
        // A field too long to show whole would hide the problem behind it: its start names it well enough.
        const std::string shown = field.size() > kShownField ? field.substr(0, kShownField) + "..." : field;
        if (!problem.empty()) return "option --header \"" + shown + "\": " + problem;
    }
    return {};
}

}  // namespace postrix
