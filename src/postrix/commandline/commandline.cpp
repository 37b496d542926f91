/*
 * Parses the argument list against one table of option descriptions, kOptions, which also drives
 * the usage text, so an option added there is both accepted and listed. ParseCommandLine walks the
 * arguments with a single index shared with its value-taking lambda. Each option is stored into a
 * CommandLine through its table entry's apply function. Once the options end, the rest become
 * positional, and the wrap, report and DSN values are checked last, after every option has been
 * read.
 */
#include "postrix/commandline/commandline.h"

#include <cstddef>
#include <utility>

#include "postrix/commandline/wrapwidth.h"
#include "postrix/smtp/dsn.h"

namespace postrix {

namespace {

// Each entry serves both parsing and UsageText; apply stores the value, already a std::string, in
// its CommandLine field, and flags ignore the value.
struct OptionSpec {
    char shortName;  // '\0': none
    std::string_view longName;
    std::string_view valueName;  // empty: the option is a flag
    std::string_view help;
    void (*apply)(CommandLine& line, std::string value);
};

// Every option, in the order the usage text lists them.
constexpr OptionSpec kOptions[] = {
    {'h', "help", "", "show this text and exit", [](CommandLine& l, std::string) { l.help = true; }},
    {'\0', "version", "", "show the version and exit", [](CommandLine& l, std::string) { l.version = true; }},
    {'v', "verbose", "", "show the SMTP dialogue on standard error",
     [](CommandLine& l, std::string) { l.verbose = true; }},
    {'\0', "dry-run", "", "write the message to standard output instead of sending it",
     [](CommandLine& l, std::string) { l.dryRun = true; }},
    {'\0', "text-file", "FILE", "read the message text from FILE (- for standard input)",
     [](CommandLine& l, std::string v) { l.textFile = std::move(v); }},
    {'\0', "wrap", "N", "wrap the text's lines at N characters (0: not at all)",
     [](CommandLine& l, std::string v) { l.wrap = std::move(v); }},
    {'a', "attach", "FILE", "attach FILE (repeatable)",
     [](CommandLine& l, std::string v) { l.attachments.push_back(std::move(v)); }},
    {'\0', "cc", "LIST", "add Cc recipients, separated by \";\" (repeatable)",
     [](CommandLine& l, std::string v) { l.cc.push_back(std::move(v)); }},
    {'\0', "bcc", "LIST", "add Bcc recipients, separated by \";\" (repeatable)",
     [](CommandLine& l, std::string v) { l.bcc.push_back(std::move(v)); }},
    {'\0', "login", "", "get and keep the OAuth2 tokens of <config file> (its only argument)",
     [](CommandLine& l, std::string) { l.login = true; }},
    {'\0', "to", "LIST", "add To recipients, separated by \";\" (repeatable)",
     [](CommandLine& l, std::string v) { l.to.push_back(std::move(v)); }},
    {'C', "config", "FILE", "read the settings from FILE; <config file> is then not given",
     [](CommandLine& l, std::string v) { l.configFile = std::move(v); }},
    {'\0', "account", "NAME", "use section [NAME] over [options]; without a file, the settings are found",
     [](CommandLine& l, std::string v) { l.account = std::move(v); }},
    {'q', "quiet", "", "print nothing on success", [](CommandLine& l, std::string) { l.quiet = true; }},
    {'s', "subject", "TEXT", "the subject, instead of the key \"subject\"",
     [](CommandLine& l, std::string v) { l.subject = std::move(v); }},
    {'\0', "from", "ADDR", "the sender, instead of the key \"from\"",
     [](CommandLine& l, std::string v) { l.from = std::move(v); }},
    {'H', "header", "'NAME: VALUE'", "add a header field such as Reply-To (repeatable)",
     [](CommandLine& l, std::string v) { l.headers.push_back(std::move(v)); }},
    {'\0', "report", "FORMAT", "write the outcome in FORMAT (json) on standard output instead",
     [](CommandLine& l, std::string v) { l.report = std::move(v); }},
    {'\0', "probe", "", "connect and log in as a send would, show what the server offers, send nothing",
     [](CommandLine& l, std::string) { l.probe = true; }},
    {'\0', "ehlo", "", "greet with EHLO also without TLS, instead of the key \"ehlo\"",
     [](CommandLine& l, std::string) { l.ehlo = true; }},
    {'\0', "dsn-notify", "WHEN", "ask for delivery notifications: never, or success,failure,delay (RFC 3461)",
     [](CommandLine& l, std::string v) { l.dsnNotify = std::move(v); }},
    {'\0', "dsn-return", "WHAT", "what a failure notification returns: full or hdrs (RFC 3461)",
     [](CommandLine& l, std::string v) { l.dsnReturn = std::move(v); }},
    {'\0', "flush", "", "send every queued message that is due, then exit",
     [](CommandLine& l, std::string) { l.flush = true; }},
    {'\0', "queue", "", "alone: list the queue; with a message: queue it if it cannot go now",
     [](CommandLine& l, std::string) { l.queue = true; }},
    {'\0', "queue-delete", "ID", "delete the queued message ID",
     [](CommandLine& l, std::string v) { l.queueDelete = std::move(v); }},
    {'\0', "queue-retry", "ID", "put the failed message ID back into the queue, due now",
     [](CommandLine& l, std::string v) { l.queueRetry = std::move(v); }},
};

// Only ASCII A to Z are folded, so bytes beyond ASCII must match exactly; texts of unequal length
// are unequal at once.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// This is a linear search of kOptions. "--HELP" and "--Help" both find help, every other name must
// match exactly, and an empty name, as from "--=x", finds nothing.
const OptionSpec* FindLong(std::string_view name) {
    for (const OptionSpec& option : kOptions) {
        // "--help" in any case: the program's first form accepted it so, and scripts may rely on it.
        if (option.longName == name || (option.longName == "help" && EqualsIgnoringCase(name, "help"))) {
            return &option;
        }
    }
    return nullptr;
}

const OptionSpec* FindShort(char name) {
    for (const OptionSpec& option : kOptions) {
        // The '\0' check keeps a NUL byte in an argument from matching an option that has no short
        // name.
        if (option.shortName != '\0' && option.shortName == name) return &option;
    }
    return nullptr;
}

// The option as the user spelled it, "-a" or "--attach", so a missing-value error names the form
// that was used.
std::string NameOf(const OptionSpec& option, bool asShort) {
    return asShort ? std::string("-") + option.shortName : "--" + std::string(option.longName);
}

}  // namespace

// The index `at` is shared with takeValue, which advances it when a value comes from the next
// argument. When the option loop ends, `at` is left on the first positional argument.
CommandLineParse ParseCommandLine(const std::vector<std::string_view>& arguments) {
    CommandLineParse result;
    std::size_t at = 0;
    // Takes the value of `option`: the attached text if any, else the next argument. False, with the
    // error set, when there is none.
    const auto takeValue = [&](const OptionSpec& option, bool asShort, std::optional<std::string_view> attached) {
        std::string_view value;
        if (attached) {
            value = *attached;
        } else if (at + 1 < arguments.size()) {
            value = arguments[++at];
        }
        // An attached but empty value ("--attach=") fails here rather than falling back to the
        // next argument.
        if (value.empty()) {
            result.error =
                "option " + NameOf(option, asShort) + " needs a value (" + std::string(option.valueName) + ")";
            return false;
        }
        option.apply(result.line, std::string(value));
        return true;
    };

    for (; at < arguments.size(); ++at) {
        const std::string_view argument = arguments[at];
        if (argument == "--") {
            // The "--" itself is consumed, so it never becomes a positional argument.
            ++at;
            break;
        }
        // "-" alone, or any text not starting with "-", ends the options; `at` still points at it,
        // so the loop at the end makes it the first positional argument.
        if (argument.size() < 2 || argument[0] != '-') break;

        if (argument[1] == '-') {
            const std::string_view body = argument.substr(2);
            const std::size_t equals = body.find('=');
            const std::string_view name = body.substr(0, equals);
            const OptionSpec* option = FindLong(name);
            if (option == nullptr) {
                result.error = "unknown option --" + std::string(name);
                return result;
            }
            std::optional<std::string_view> attached;
            // Only the first "=" splits, so "--header=X-A: b=c" keeps "b=c" inside the value "X-A:
            // b=c".
            if (equals != std::string_view::npos) attached = body.substr(equals + 1);
            if (option->valueName.empty()) {
                if (attached) {
                    result.error = "option --" + std::string(option->longName) + " takes no value";
                    return result;
                }
                option->apply(result.line, {});
            } else if (!takeValue(*option, false, attached)) {
                return result;
            }
            continue;
        }

        // A group of short options; one that takes a value ends the group, the rest of it being the value.
        for (std::size_t i = 1; i < argument.size(); ++i) {
            const OptionSpec* option = FindShort(argument[i]);
            if (option == nullptr) {
                result.error = "unknown option -" + std::string(1, argument[i]);
                return result;
            }
            if (option->valueName.empty()) {
                option->apply(result.line, {});
                continue;
            }
            std::optional<std::string_view> attached;
            if (i + 1 < argument.size()) attached = argument.substr(i + 1);
            if (!takeValue(*option, true, attached)) return result;
            break;
        }
    }
    // The argument the option loop stopped at, and everything after it, is kept in order as
    // positional text.
    for (; at < arguments.size(); ++at) result.line.positional.emplace_back(arguments[at]);
    // These checks run after parsing, so a value is judged once whatever its position. Each one
    // overwrites `result.error`, so when several fail, the last one's message is kept.
    if (result.line.wrap && !ParseWrapWidth(*result.line.wrap)) {
        result.error = "option --wrap " + WrapWidthRule(*result.line.wrap);
    }
    if (result.line.report && *result.line.report != "json") {
        result.error = "option --report: \"" + *result.line.report + "\" is no report format (json is)";
    }
    std::string wrong;
    // ParseDsnNotify fills `wrong`, which is quoted in the parenthesis of the message.
    if (result.line.dsnNotify && !ParseDsnNotify(*result.line.dsnNotify, wrong)) {
        result.error =
            "option --dsn-notify must be never, or any of success, failure and delay separated by "
            "commas, not \"" +
            *result.line.dsnNotify + "\" (" + wrong + ")";
    }
    if (result.line.dsnReturn && !ParseDsnReturn(*result.line.dsnReturn)) {
        result.error = "option --dsn-return must be full or hdrs, not \"" + *result.line.dsnReturn + "\"";
    }
    return result;
}

// Names are padded to 24 columns so the help texts line up. "  -h, --help" (12 characters) gets 12
// blanks, while a longer one such as "  -H, --header='NAME: VALUE'" (28) is not cut, only followed
// by one blank.
std::string UsageText() {
    std::string text = "Usage: \n       postrix <config file> <address> <message id>\n";
    text += "\nOptions (before the arguments):\n";
    for (const OptionSpec& option : kOptions) {
        std::string names = option.shortName != '\0' ? std::string("  -") + option.shortName + ", " : "      ";
        names += "--" + std::string(option.longName);
        if (!option.valueName.empty()) names += "=" + std::string(option.valueName);
        if (names.size() < 24) names.resize(24, ' ');
        text += names + " " + std::string(option.help) + "\n";
    }
    return text;
}

}  // namespace postrix
