// The one message of a run, as both sending and --dry-run see it.
#pragma once

#include "postrix/config/settings.h"
#include "postrix/mail/mimemessage.h"

namespace postrix {

// Fills `message` from `settings`: sender, subject, text (wrapped at the width WrapWidthFor gives, in the
// settings' charset), the recipient and the --to recipients as To, the Cc and Bcc recipients, the -H fields,
// and every attachment (its media type from the system's table by its extension). The attachment names are
// MessageProblem's to refuse first: a part the message refuses is left out here. The text is moved out of
// `settings`, which keep an empty one: a run makes one message, and a large --text-file should not be held
// twice.
void FillMessage(MimeMessage& message, RunSettings& settings);

}  // namespace postrix
