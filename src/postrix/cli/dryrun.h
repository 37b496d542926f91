// --dry-run: the message of a run shown instead of sent.
#pragma once

#include "postrix/cli/outcome.h"
#include "postrix/cli/settings.h"

namespace postrix {

// Writes the message exactly as it would follow DATA, before dot handling, to standard output, and the
// envelope, as the MAIL and RCPT commands that would carry it, to standard error (terminal-safe). Makes no
// connection. DryRunShown; OutputFailure, with a diagnostic, when standard output does not take it all.
Outcome ShowMessage(RunSettings& settings);

}  // namespace postrix
