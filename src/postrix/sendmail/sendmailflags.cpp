/*
 * Parses a sendmail-style command line into SendmailCommandLine. ParseSendmailCommandLine walks
 * the arguments: long options go to ApplyLong, and each letter of a short group goes to Apply,
 * which sets a field or checks the value. The first error stops the parse. The arguments after
 * "--", or from the first one that is not a flag, are the recipients.
 */
#include "postrix/sendmail/sendmailflags.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "postrix/smtp/dsn.h"

namespace postrix {

namespace {

// Flags without a value; they may be grouped.
constexpr std::string_view kPlainFlags = "tivmUq";
// Flags with a value, joined or as the next argument.
constexpr std::string_view kValueFlags = "frFCoBbeNR";

// The values of -o, -b and -e that are accepted and ignored; -oQ takes any queue directory after it.
constexpr std::string_view kIgnoredOptions[] = {"em", "ee", "ep", "eq", "ew", "db", "di", "ds", "m"};
constexpr std::string_view kIgnoredModes[] = {"m"};
constexpr std::string_view kIgnoredErrorModes[] = {"m", "e", "p", "q", "w"};

template <std::size_t N>
bool Contains(const std::string_view (&list)[N], std::string_view value) {
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// Applies flag `flag` with `value` (the empty view for one without). Returns the error, or "".
std::string Apply(SendmailCommandLine& line, char flag, std::string value) {
    // `given` is the flag as written, such as "-oQ/var/spool", and is kept for the ignored list
    // and the error lines.
    const std::string given = std::string("-") + flag + value;
    switch (flag) {
    case 't': line.recipientsFromHeader = true; return {};
    case 'i': line.dotEndsInput = false; return {};
    case 'v': line.verbose = true; return {};
    case 'm':
    case 'U': line.ignored.push_back(given); return {};
    case 'f':
    case 'r': line.envelopeSender = std::move(value); return {};
    case 'F': line.fullName = std::move(value); return {};
    case 'C': line.configFile = std::move(value); return {};
    case 'B': line.ignored.push_back(given); return {};
    case 'N': {
        std::string wrong;
        if (!ParseDsnNotify(value, wrong)) {
            return "flag -N must be never, or any of success, failure and delay separated by commas, not \"" + value +
                   "\" (" + wrong + ")";
        }
        line.dsnNotify = std::move(value);
        return {};
    }
    case 'R':
        if (!ParseDsnReturn(value)) return "flag -R must be full or hdrs, not \"" + value + "\"";
        line.dsnReturn = std::move(value);
        return {};
    case 'o':
        // -oi acts like -i: both clear dotEndsInput.
        if (value == "i") {
            line.dotEndsInput = false;
            return {};
        }
        if (value == "dq") {
            line.queueOnly = true;
            return {};
        }
        if (Contains(kIgnoredOptions, value) || value.starts_with("Q")) {
            line.ignored.push_back(given);
            return {};
        }
        return "unsupported flag " + given;
    case 'q': line.flushQueue = true; return {};
    case 'b':
        if (value == "p") {
            line.listQueue = true;
            return {};
        }
        if (Contains(kIgnoredModes, value)) {
            line.ignored.push_back(given);
            return {};
        }
        return "unsupported mode " + given + " (only -bm, sending a message, and -bp, listing the queue, are supported)";
    // Only the -e values in kIgnoredErrorModes are kept as ignored. -oem is a different path: it
    // goes through 'o' and kIgnoredOptions.
    case 'e':
        if (Contains(kIgnoredErrorModes, value)) {
            line.ignored.push_back(given);
            return {};
        }
        return "unsupported flag " + given;
    default: return "unknown flag -" + std::string(1, flag);
    }
}

// A long option: "--config=FILE", "--account=NAME", or their value as the next argument.
std::string ApplyLong(SendmailCommandLine& line, std::string_view argument,
                      const std::vector<std::string_view>& arguments, std::size_t& index) {
    // The name runs from after "--" to "=" or to the end: "--config=a.conf" gives name "config"
    // and value "a.conf". "--account x" takes "x" from the next argument and moves `index` past
    // it.
    const std::size_t equals = argument.find('=');
    const std::string_view name = argument.substr(2, equals == std::string_view::npos ? equals : equals - 2);
    std::optional<std::string>* into = name == "config"    ? &line.configFile
                                       : name == "account" ? &line.account
                                                           : nullptr;
    if (into == nullptr) return "unknown option --" + std::string(name);
    std::string value;
    if (equals != std::string_view::npos) {
        value = argument.substr(equals + 1);
    } else if (index + 1 < arguments.size()) {
        value = arguments[++index];
    }
    // An empty value, as in "--account=" or with no next argument, is an error, so the optional is
    // never set to "".
    if (value.empty()) return "option --" + std::string(name) + " needs a value";
    *into = std::move(value);
    return {};
}

}  // namespace

SendmailCommandLineParse ParseSendmailCommandLine(const std::vector<std::string_view>& arguments) {
    SendmailCommandLineParse parse;
    SendmailCommandLine& line = parse.line;
    std::size_t index = 0;
    for (; index < arguments.size(); ++index) {
        const std::string_view argument = arguments[index];
        // "--" ends the flags; whatever follows is a recipient, even when it starts with "-".
        if (argument == "--") {
            ++index;
            break;
        }
        // A lone "-" or a word not starting with "-" is the first recipient, and `index` stays on
        // it.
        if (argument.size() < 2 || argument.front() != '-') break;
        if (argument.starts_with("--")) {
            parse.error = ApplyLong(line, argument, arguments, index);
            if (!parse.error.empty()) return parse;
            continue;
        }
        // The letters of a group are read in turn, so "-ti" is -t then -i. A value flag takes the
        // rest of the group or the next argument, so "-fuser" and "-f user" give the same sender.
        for (std::size_t at = 1; at < argument.size(); ++at) {
            const char flag = argument[at];
            std::string value;
            // sendmail's "-q30m" names a daemon's interval; this program runs the queue once.
            if (flag == 'q') at = argument.size();
            if (kValueFlags.find(flag) != std::string_view::npos) {
                if (at + 1 < argument.size()) {
                    value = argument.substr(at + 1);
                } else if (index + 1 < arguments.size()) {
                    value = arguments[++index];
                }
                // A joined value is never empty here. An empty next argument, or no next argument
                // at all, is refused.
                if (value.empty()) {
                    parse.error = "flag -" + std::string(1, flag) + " needs a value";
                    return parse;
                }
                at = argument.size();
            } else if (kPlainFlags.find(flag) == std::string_view::npos) {
                parse.error = "unknown flag -" + std::string(1, flag);
                return parse;
            }
            parse.error = Apply(line, flag, std::move(value));
            if (!parse.error.empty()) return parse;
        }
    }
    // The recipients are every argument from `index` on: ["-t", "a", "b"] gives a and b.
    line.recipients.assign(arguments.begin() + static_cast<std::ptrdiff_t>(index), arguments.end());
    return parse;
}

std::string SendmailUsageText() {
    return "usage: postrix-sendmail [-t] [-i] [-f sender] [-F name] [-v] [-C file] [--account=name] [-N dsn] "
           "[-R ret] [--] [recipient ...]";
}

}  // namespace postrix
