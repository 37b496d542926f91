// What the message of a run must pass before anything is sent: the names its attachments go under, and texts
// that are what their charset says.
#pragma once

#include <string>

#include "postrix/config/settings.h"

namespace postrix {

// Why the message of `settings` (read from the settings file `path`, the --text-file text read in) cannot be
// sent as it stands; empty when it can. The problem is one line, the first of (in this order):
//   - an attachment whose file name AttachmentNameProblem refuses (a control character, which could
//     only forge header lines or MIME parts, or bytes that are not UTF-8): "cannot attach <path>: <why>";
//   - with "charset" utf-8 (the default; "utf8" too, in any letter case), a text that is not valid UTF-8
//     (RFC 3629) and would be sent labelled as such: the message text (from the settings file or from
//     --text-file), "subject", the display name of "from", or of a Cc recipient. The problem names the text,
//     the line of its first bad byte and the key "charset", which is how to declare another charset. A
//     text file read while it is sent (settings.streamTextFile) is not read here: its line is the one
//     ReadNamedInput found (settings.textFileNonUtf8Line).
// The texts are looked at, not changed. Nothing else is checked here.
std::string MessageProblem(const RunSettings& settings, const std::string& path);

}  // namespace postrix
