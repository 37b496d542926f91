// --dry-run: the message of a run shown instead of sent.
#pragma once

#include "postrix/config/settings.h"
#include "postrix/report/outcome.h"

namespace postrix {

// Writes the message exactly as it would follow DATA, before dot handling, to standard output, and the
// envelope, as the MAIL and RCPT commands that would carry it, to standard error (terminal-safe). Makes no
// connection. The message is written as it is composed, a piece at a time: an attachment is read a block
// at a time, never held whole. DryRunShown; OutputFailure, with a diagnostic, when standard output does not
// take it all; InputMissing or InputFailure, with a diagnostic naming the file, when an attachment cannot
// be opened or read whole by then (what was written before is then incomplete).
Outcome ShowMessage(RunSettings& settings);

}  // namespace postrix
