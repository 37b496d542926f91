// The --verbose trace: the SMTP dialogue, one line on standard error per line of it.
#pragma once

#include <string>
#include <string_view>

#include "postrix/smtp/client.h"

namespace postrix {

// One line of the trace as it is shown, with its LF: "> " for what was sent, "< " for what was received,
// "* " for a note, then `line` made terminal-safe (TerminalLine, a line break shown as a blank) and cut
// after 1000 bytes, so that what a server says can neither drive the user's terminal nor flood it.
std::string TraceLine(TraceEvent event, std::string_view line);

// Writes TraceLine(event, line) to standard error; a TraceSink for SmtpClient::SetTrace.
void ShowTraceLine(TraceEvent event, std::string_view line);

}  // namespace postrix
