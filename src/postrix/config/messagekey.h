// Which key of the settings file may hold the message text: never one that holds a secret or sets up the
// run, since the text is mailed and shown.
#pragma once

#include <string>
#include <string_view>

namespace postrix {

// What is wrong with `messageId`, the key whose value becomes the message text, in one line for the
// diagnostic; empty when it may be used. A key that holds a secret ("password", "password_command", any
// key whose name holds "password", "secret" or "token", and every "oauth" or "tls" key) or another setting
// of the run ("user", "auth", "port", "timeout", "charset", "helo", "cc", "bcc", "attach", ...) is refused,
// compared without regard to ASCII case as the settings file compares keys: naming one would mail or show
// its value. "server", "from" and "subject" stay usable, as they always were.
std::string MessageIdProblem(std::string_view messageId);

}  // namespace postrix
