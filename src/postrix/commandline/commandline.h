// The program's command line: options in the GNU form, then the positional arguments.
//
//   postrix [options] [--] <config file> <address> <message id>
//
// With -C/--config, or --account and no file, the <config file> is no argument (main.cpp says which), and
// with --text-file the <message id> may be left out.
//
// Options are read only up to the first argument that is not one ("-" alone counts as an argument), or up
// to "--"; everything after that is positional, so a "--help" or any other "-" text in the second or third
// position stays an ordinary value. Long options take their value as "--name=value" or as the next
// argument; short ones as "-aFILE" or "-a FILE", and short flags may be grouped ("-vh"). Long option names
// are exact, with one exception kept from the program's first form: "--help" is recognised in any letter
// case. Abbreviated long options are not accepted, so that adding an option never changes what an old
// command line means.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace postrix {

struct CommandLine {
    bool help = false;
    bool version = false;
    bool verbose = false;
    bool dryRun = false;
    bool login = false;  // --login: get OAuth2 tokens for the settings file (the one positional argument)
    std::optional<std::string> textFile;  // "-" is standard input
    std::optional<std::string> wrap;      // as given; ParseCommandLine has checked it (ParseWrapWidth)
    std::vector<std::string> attachments;
    std::vector<std::string> cc;   // each a ";"-separated list, as given
    std::vector<std::string> bcc;  // each a ";"-separated list, as given
    std::vector<std::string> positional;
    // The sendmail form (sendmailform.h): the message comes whole from standard input, so the settings
    // file needs no text and no subject, and "from" may be left to the envelope sender.
    bool wholeMessage = false;
    std::optional<std::string> configFile;  // -C, --config: the settings file, instead of an argument
    std::optional<std::string> account;     // --account: the section whose keys override [options]
    bool quiet = false;                     // -q: nothing on standard output on success
    std::optional<std::string> subject;     // -s: instead of the key "subject"
    std::optional<std::string> from;        // --from: instead of the key "from"
    std::vector<std::string> headers;       // -H: "Name: value" fields to add, as given
    std::vector<std::string> to;            // --to: each a ";"-separated list, as given
    std::optional<std::string> report;      // --report: "json" (ParseCommandLine refuses any other)
    bool probe = false;                     // --probe: look at the server of the settings, send nothing
    bool ehlo = false;                      // --ehlo: greet with EHLO without TLS too
    std::optional<std::string> dsnNotify;   // --dsn-notify: as given; ParseCommandLine has checked it
    std::optional<std::string> dsnReturn;   // --dsn-return: as given; ParseCommandLine has checked it
    // The queue: --flush runs it; --queue alone lists it, and with a message queues it when it cannot go
    // now (as "queue=auto"); --queue-delete and --queue-retry name one message.
    bool flush = false;
    bool queue = false;
    std::optional<std::string> queueDelete;
    std::optional<std::string> queueRetry;
};

struct CommandLineParse {
    CommandLine line;
    // Empty when the command line is well formed; otherwise one line naming the offending option, e.g.
    // "unknown option --colour" or "option --attach needs a value". Only options are judged here: the
    // number of positional arguments is the caller's business.
    std::string error;
};

// Reads `arguments` (without the program name). An empty value ("--attach=") counts as a missing one.
// Values are otherwise taken as given and checked by whoever uses them.
CommandLineParse ParseCommandLine(const std::vector<std::string_view>& arguments);

// The usage text: the two lines of the program's first form, then one line per option. Ends with LF.
std::string UsageText();

}  // namespace postrix
