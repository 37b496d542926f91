// The sendmail form and the queue: a message that cannot go now waits safely on disk, as it does with
// sendmail, and the flags that run and list the queue.
#pragma once

#include <string>
#include <vector>

#include "postrix/config/settings.h"
#include "postrix/mail/wholemessage.h"
#include "postrix/report/outcome.h"
#include "postrix/sendmail/sendmailflags.h"

namespace postrix {

// Sends `message` (its envelope set) as `settings` (read from `path`) say, with the queue as the key
// "queue" says (-odq: always; unset: auto):
//   always  queued at once, nothing else done: Queued;
//   auto    sent now; when that fails for now (MayQueueAfter), or some recipients are refused for now while
//           the others take it, the message is queued for those that do not have it, with the failure as
//           its last error and a line on standard error naming its id: Queued;
//   never   sent now, its outcome returned.
// "password_command" runs only when the message is sent now. A message that cannot be queued (a full disk)
// fails with the queue's outcome, and both problems are said. Writes the diagnostics on standard error.
Outcome SendOrQueue(RunSettings& settings, const std::string& path, const SendmailCommandLine& line,
                    WholeMessage& message);

// -bp (or the name "mailq"): the queue listed on standard output; -q: the queue run (FlushQueue), its
// messages' problems on standard error. The queue is the one of the settings file that -C names or that is
// found, or the user's default when there is none.
Outcome RunSendmailQueueCommand(const SendmailCommandLine& line);

}  // namespace postrix
