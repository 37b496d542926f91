// The first form's queue commands: --flush, --queue (alone), --queue-delete=ID, --queue-retry=ID.
#pragma once

#include "postrix/commandline/commandline.h"
#include "postrix/report/jsonreport.h"
#include "postrix/report/outcome.h"

namespace postrix {

// Whether `line` asks for a queue command rather than a message: --flush, --queue-delete, --queue-retry,
// or --queue with no <address>.
bool IsQueueCommand(const CommandLine& line);

// Runs it. The queue is the one the settings file names ("queue_dir": -C, the first argument, or the file
// found), else the user's default. --queue lists it on standard output (with report.json as JSON);
// --flush runs it (FlushQueue) and says how many messages went, waited and failed; --queue-delete removes
// one message, whatever its state; --queue-retry puts a failed one back, due now, its lifetime and its
// refused recipients starting afresh. QueueDone on success; otherwise the outcome of the failure, with
// its diagnostics kept in `report`.
Outcome RunQueueCommand(const CommandLine& line, RunReport& report);

}  // namespace postrix
