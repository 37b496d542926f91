// A message put into the user's queue by the run that could not, or was told not to, send it now.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "postrix/mail/mailmessage.h"
#include "postrix/queue/messagequeue.h"
#include "postrix/queue/schedule.h"
#include "postrix/report/outcome.h"

namespace postrix {

// What the queue keeps beside the bytes: where the settings are, the envelope, and why it waits.
struct QueueRequest {
    std::string settingsFile;  // made absolute here: the runner may start elsewhere
    std::string account;
    std::string sender;
    std::string messageId;
    std::vector<std::string> recipients;
    std::string dsnNotify;
    std::string dsnReturn;
    int attempts = 0;       // 1 when a delivery was tried and failed for now
    std::string lastError;  // why, in the server's words where it said any
};

// The request for `message`: its envelope sender and Message-ID, `recipients`, the settings file and
// account it is sent with, the notifications asked for on the command line, and what was tried.
QueueRequest RequestFor(const MailMessage& message, std::vector<std::string> recipients, const std::string& settingsFile,
                        const std::optional<std::string>& account, const std::optional<std::string>& dsnNotify,
                        const std::optional<std::string>& dsnReturn, int attempts, const std::string& why);

// Queues the message whose bytes, exactly as they go after DATA, are `header`, the empty line, and `body`
// (CR LF line ends), written a piece at a time, durably (MessageQueue). Due now when nothing was tried;
// after a failed attempt, after the policy's first wait. Queued, with the message's id in `id`; otherwise
// the outcome of the queue's problem (OutcomeOfQueueProblem: a full disk is TemporaryFailure, and nothing
// is left in the queue), with one line in `problem`.
Outcome EnqueueMessage(const MessageQueue& queue, const QueueRequest& request, std::string_view header,
                       std::string_view body, const RetryPolicy& policy, std::string& id, std::string& problem);

// The same for a message composed for streaming (MailMessage::ComposeForStreaming: the first form's
// MimeMessage): its headerText, then its body a piece at a time (OpenBody), never held whole. A body that
// cannot be read whole (an attachment gone or changed) queues nothing: InputFailure, with the reason.
Outcome EnqueueComposedMessage(const MessageQueue& queue, const QueueRequest& request, const MailMessage& message,
                               const RetryPolicy& policy, std::string& id, std::string& problem);

// A number from 0 to 1 for the schedule's jitter; 0.5 when the system gives no random bytes.
double RetryJitter();

}  // namespace postrix
