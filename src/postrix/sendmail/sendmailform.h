// The sendmail form: the program called as "sendmail" or "postrix-sendmail", as cron, mail(1), git
// send-email and mail user agents call a local MTA.
//
//   postrix-sendmail [flags] [--] [recipient ...]  <message
//
// The whole message, header and body (RFC 5322), comes from standard input; the flags are sendmailflags.h's.
// The settings file is the one -C or --config names, else the one FindSettingsFile finds (configsearch.h);
// only its connection, TLS, login and sender keys are used, plus "from_header", "aliases" and
// "default_domain".
//
//   envelope sender  -f/-r, else the address of the "from" key (one of them is needed)
//   recipients       the arguments, and with -t also the addresses of every To, Cc and Bcc field (the
//                    arguments are kept: see RunSendmailForm); a recipient without a domain goes through
//                    the "aliases" file, else gets "default_domain", else is refused
//   the message      sent as read, its line ends made CR LF and, without -i, cut at a line holding only
//                    "."; a first line "From " (an mbox separator) dropped; Bcc and Resent-Bcc fields
//                    removed; From (the "from" key, else the envelope sender, with -F as display name), Date
//                    and Message-ID added when missing; From replaced with from_header=always; unless it goes
//                    with SMTPUTF8, its header's text beyond ASCII as encoded words (HeaderInEncodedWords)
//
// Says nothing on success. A failure is one or more "postrix: " lines on standard error and a sysexits.h
// status from the outcome table (outcome.h), as in the first form.
#pragma once

#include <string_view>
#include <vector>

#include "postrix/report/outcome.h"

namespace postrix {

// The largest message read from standard input; a larger one is refused (InvalidMessage).
inline constexpr std::size_t kMaxWholeMessageSize = 64 * 1024 * 1024;

// True when the program was called under a name of the sendmail form: the base name of `programPath` is
// "sendmail", "postrix-sendmail" or "mailq".
bool IsSendmailName(std::string_view programPath);

// True for the name "mailq", which lists the queue as -bp does.
bool IsMailqName(std::string_view programPath);

// Runs the sendmail form with `arguments` (without the program name). A recipient given as an argument is
// sent the message also when -t is given, and one found twice gets it once.
Outcome RunSendmailForm(const std::vector<std::string_view>& arguments);

}  // namespace postrix
