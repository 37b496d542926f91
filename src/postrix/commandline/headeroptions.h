// The options of the first form that put text into the message's header: -s/--subject, --from and
// -H/--header. Their texts go into header lines, so a line break in one would start a field of the
// caller's choosing (RFC 5322 section 2.2).
#pragma once

#include <string>
#include <string_view>

#include "postrix/commandline/commandline.h"

namespace postrix {

// The problem with one -H text, or "" when it is a field the message may carry: "Name: value", the name
// printable ASCII without blanks or ":" (RFC 5322 section 2.2), the value printable ASCII and blanks (no
// control character, no byte beyond ASCII, which a header cannot carry unencoded), and the name none of
// the fields the message writes itself (From, To, Cc, Bcc, Date, Message-ID, Subject, X-Mailer,
// MIME-Version, Content-Type, Content-Transfer-Encoding; any letter case). The message folds the field at
// its blanks (FoldHeaderField); a word too long for a line of 998 characters even then (RFC 5322 section
// 2.1.1) is refused.
std::string HeaderFieldProblem(std::string_view field);

// The first problem of `commandLine`'s header texts, naming the option ("option --subject: ...",
// "option --header \"X\": ...", a field of over 60 bytes quoted by its first 60 and "..."); "" when there
// is none. --subject and --from may hold text beyond ASCII (it is encoded), but no control character.
std::string HeaderOptionsProblem(const CommandLine& commandLine);

}  // namespace postrix
