// The first form's queue commands: --flush, --queue (alone), --queue-delete=ID, --queue-retry=ID.
#pragma once

#include "postrix/commandline/commandline.h"
#include "postrix/config/settings.h"
#include "postrix/mail/mailmessage.h"
#include "postrix/report/jsonreport.h"
#include "postrix/report/outcome.h"

namespace postrix {

// Whether `line` asks for a queue command rather than a message: --flush, --queue-delete, --queue-retry,
// or --queue with no <address>.
bool IsQueueCommand(const CommandLine& line);

// The queue mode of a first-form run: --queue asks for auto; else the key "queue", else never (the first
// form's own behaviour).
QueueMode FirstFormQueueMode(const CommandLine& line, const RunSettings& settings);

// Queues the first form's message, composed for streaming: its envelope, the settings file and --account,
// --dsn-notify and --dsn-return, `attempts` (0: nothing was tried) and `why`. Queued, its id named on
// standard error after `why` when a send was tried; otherwise the outcome of the failure, explained.
Outcome QueueRunMessage(const CommandLine& line, const RunSettings& settings, const std::string& settingsFile,
                        const MailMessage& message, int attempts, const std::string& why, RunReport& report);

// Runs it. The queue is the one the settings file names ("queue_dir": -C, the first argument, or the file
// found), else the user's default. --queue lists it on standard output (with report.json as JSON);
// --flush runs it (FlushQueue) and says how many messages went, waited and failed; --queue-delete removes
// one message, whatever its state; --queue-retry puts a failed one back, due now, its lifetime and its
// refused recipients starting afresh. QueueDone on success; otherwise the outcome of the failure, with
// its diagnostics kept in `report`.
Outcome RunQueueCommand(const CommandLine& line, RunReport& report);

}  // namespace postrix
