// The queue of the user who runs the program, as the settings name it, opened for a run; and what the
// queue's problems make of the run's outcome.
#pragma once

#include <optional>
#include <string>

#include "postrix/config/queuesettings.h"
#include "postrix/queue/messagequeue.h"
#include "postrix/report/outcome.h"

namespace postrix {

// Opens the queue at settings.directory, else at ProcessQueueDirectory(). Nothing, with the outcome in
// `outcome` and one line in `problem`, when it cannot be: a directory of another user or that others may
// write (SettingsError, the fix named), no directory to use or a failing file system (TemporaryFailure).
std::optional<MessageQueue> OpenUserQueue(const QueueSettings& settings, Outcome& outcome, std::string& problem);

// The outcome a queue's problem gives: SettingsError for what the user must fix, TemporaryFailure for a
// failing file system (a full disk: nothing was queued, the caller may try again).
Outcome OutcomeOfQueueProblem(const QueueProblem& problem);

// Whether a delivery that ended in `report` may succeed later, so that the message is queued rather than
// failed: no connection, a time-out, a cut TLS handshake, a 4xx reply (a 454 to AUTH among them), and a
// name server that did not answer. What the user must fix is no such failure: a certificate refused,
// credentials refused, settings, a 5xx refusal, a name that does not exist.
bool MayQueueAfter(const DeliveryReport& report);

}  // namespace postrix
