// The command line of the sendmail form (the program called as "sendmail" or "postrix-sendmail"):
//
//   postrix-sendmail [flags] [--] [recipient ...]
//
// Flags as sendmail's callers give them (cron, mail(1), git send-email, mutt): single letters after "-",
// those without a value groupable ("-ti"), those with one taking it joined ("-fADDR", "-oi") or as the next
// argument ("-f ADDR"). Flags are read up to the first argument that is not one, or up to "--"; every
// argument after that is a recipient.
//
//   -t              recipients also from the message's To, Cc and Bcc fields
//   -i, -oi         a line holding only "." is text, not the end of the input
//   -f ADDR, -r ADDR  the envelope sender
//   -F NAME         the display name of a From field that is added
//   -v              the SMTP dialogue on standard error
//   -C FILE, --config=FILE  the settings file
//   --account=NAME  the settings of section [NAME]
//   -N WHEN         delivery status notifications (RFC 3461): never, or success,failure,delay; instead
//                   of the key "dsn_notify"
//   -R WHAT         what a notification of failure returns: full or hdrs; instead of "dsn_return"
//   -q              run the queue: send every message that is due (a time joined to it, "-q30m", as a
//                   daemon's interval, is accepted and ignored: each run is one pass)
//   -bp             list the queue (as "mailq")
//   -odq            queue the message and return at once (as "queue=always")
//
// Accepted and ignored, as an SMTP client has no use for them: -oem, -oee, -oep, -oeq, -oew (how errors
// are reported), -odb, -odi, -ods (delivery mode), -om (me too), -oQ<dir> (queue), -B<type> (body
// type), -bm (deliver mail, the default), -em, -ee, -ep, -eq, -ew, -m, -U. Any other flag is a usage
// error, and so is a -N or -R value that is not one of those above.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace postrix {

struct SendmailCommandLine {
    bool recipientsFromHeader = false;  // -t
    bool dotEndsInput = true;           // false with -i or -oi
    bool verbose = false;
    std::optional<std::string> envelopeSender;  // -f, -r
    std::optional<std::string> fullName;        // -F
    std::optional<std::string> configFile;      // -C, --config
    std::optional<std::string> account;         // --account
    std::optional<std::string> dsnNotify;       // -N, checked (ParseDsnNotify)
    std::optional<std::string> dsnReturn;       // -R, checked (ParseDsnReturn)
    bool flushQueue = false;                    // -q
    bool listQueue = false;                     // -bp
    bool queueOnly = false;                     // -odq
    std::vector<std::string> ignored;           // the ignored flags, as given (with their values)
    std::vector<std::string> recipients;
};

struct SendmailCommandLineParse {
    SendmailCommandLine line;
    // Empty when the command line is well formed; otherwise one line naming the flag, e.g. "unknown flag
    // -q" or "flag -f needs a value".
    std::string error;
};

// Reads `arguments` (without the program name). Values are taken as given (an empty one, "-f ''", counts
// as missing) and checked by whoever uses them.
SendmailCommandLineParse ParseSendmailCommandLine(const std::vector<std::string_view>& arguments);

// The usage line of the sendmail form, without a line end.
std::string SendmailUsageText();

}  // namespace postrix
