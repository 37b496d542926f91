/*
 * Runs the queue commands of a first-form command line and queues a first-form message.
 * IsQueueCommand decides whether the line is a queue command. RunQueueCommand loads the queue
 * settings and then does exactly one of four things, checked in this order: flush, delete, retry,
 * or list. QueueRunMessage opens the user's queue and enqueues a composed message with the run's
 * envelope and DSN options. Failures are explained into the RunReport and returned as an Outcome.
 */
#include "postrix/queuerun/queuecommands.h"

#include <optional>
#include <string>

#include "postrix/config/configsearch.h"
#include "postrix/config/settings.h"
#include "postrix/queue/messagequeue.h"
#include "postrix/queuerun/enqueue.h"
#include "postrix/queuerun/listing.h"
#include "postrix/smtp/commands.h"
#include "postrix/queuerun/runner.h"
#include "postrix/queuerun/userqueue.h"
#include "postrix/report/console.h"
#include "postrix/sys/testseam.h"

namespace postrix {

namespace {

// The queue's keys of the settings file of `line`, if there is one; the defaults when none is named or
// found.
std::optional<QueueSettings> QueueSettingsOf(const CommandLine& line, RunReport& report, Outcome& outcome) {
    std::string problem;
    // The settings file is chosen in this order: -C, then the first positional argument, then a
    // search. When none is found, the default queue settings apply.
    std::optional<std::string> path = line.configFile;
    if (!path && !line.positional.empty()) path = line.positional.front();
    if (!path) path = FindSettingsFile(problem);
    if (!path) return QueueSettings{};
    std::optional<QueueSettings> read = LoadQueueSettings(*path, line.account, problem);
    // When a named file cannot be read, the result is empty and `outcome` is set to SettingsError,
    // which the caller returns.
    if (!read) {
        Explain(report, problem);
        outcome = Outcome::SettingsError;
    }
    return read;
}

Outcome Retry(const MessageQueue& queue, const std::string& id, RunReport& report) {
    QueueProblem problem;
    std::optional<HeldMessage> held = queue.Take(id, problem, true);
    if (!held) {
        // Take can fail without a problem set; that case means the message is locked by a sender
        // or no longer exists.
        Explain(report, problem ? problem.text : "message " + id + " is being sent now, or is no longer queued");
        // An Untrusted queue counts as a settings error; any other failure counts as a usage
        // error.
        return problem.kind == QueueProblem::Kind::Untrusted ? Outcome::SettingsError : Outcome::UsageError;
    }
    QueueEnvelope envelope = held->Envelope();
    // Resetting created restarts the lifetime, since HasExpired measures age from it. Resetting
    // nextAttempt makes the message due at once.
    envelope.created = QueueNow();
    envelope.nextAttempt = envelope.created;
    for (QueuedRecipient& recipient : envelope.recipients) {
        // Only refused recipients are tried again; Delivered recipients keep their state and are
        // not sent to twice.
        if (recipient.state == RecipientState::Failed) recipient.state = RecipientState::Pending;
    }
    if (!held->Update(envelope, QueueFolder::New, problem)) {
        Explain(report, problem.text);
        return OutcomeOfQueueProblem(problem);
    }
    return Outcome::QueueDone;
}

}  // namespace

QueueMode FirstFormQueueMode(const CommandLine& line, const RunSettings& settings) {
    // --queue always means Auto. Without it, the settings' "queue" key decides, and Never is the
    // default.
    return line.queue ? QueueMode::Auto : settings.queue.mode.value_or(QueueMode::Never);
}

Outcome QueueRunMessage(const CommandLine& line, const RunSettings& settings, const std::string& settingsFile,
                        const MailMessage& message, int attempts, const std::string& why, RunReport& report) {
    Outcome outcome = Outcome::Queued;
    std::string problem;
    // outcome starts as Queued, so it stays Queued unless opening the queue or enqueueing fails.
    std::optional<MessageQueue> queue = OpenUserQueue(settings.queue, outcome, problem);
    std::string id;
    if (queue) {
        const QueueRequest request = RequestFor(message, EnvelopeRecipients(message), settingsFile, line.account,
                                                line.dsnNotify, line.dsnReturn, attempts, why);
        outcome = EnqueueComposedMessage(*queue, request, message, settings.queue.retry, id, problem);
    }
    if (outcome != Outcome::Queued) {
        Explain(report, problem);  // the run's own diagnostics say why it was not sent
        return outcome;
    }
    // An empty `why` means no send was tried, so queuing stays silent.
    if (!why.empty()) Explain(report, why + "; the message is queued as " + id + " and goes with the next \"postrix --flush\"");
    return Outcome::Queued;
}

bool IsQueueCommand(const CommandLine& line) {
    // Without -C or --account the first positional is taken as the settings file, so an address
    // needs a second positional. For example, "--queue my.conf" lists the queue, but "--queue -C
    // my.conf a@b" sends.
    const bool hasAddress = line.positional.size() > (line.configFile || line.account ? 0u : 1u);
    return line.flush || line.queueDelete || line.queueRetry || (line.queue && !hasAddress);
}

Outcome RunQueueCommand(const CommandLine& line, RunReport& report) {
    Outcome outcome = Outcome::QueueDone;
    const std::optional<QueueSettings> settings = QueueSettingsOf(line, report, outcome);
    if (!settings) return outcome;
    if (line.flush) {
        FlushRequest request;
        request.queue = *settings;
        request.account = line.account;
        request.verbose = line.verbose;
        const FlushResult result = FlushQueue(request);
        for (const std::string& diagnostic : result.diagnostics) Explain(report, diagnostic);
        // The summary line is printed only for a successful run, and never with JSON output or
        // --quiet.
        if (!report.json && !line.quiet && result.outcome == Outcome::QueueDone) {
            Print("Queue run: " + std::to_string(result.delivered) + " sent, " + std::to_string(result.deferred) +
                  " waiting, " + std::to_string(result.failed) + " failed.\n");
        }
        return result.outcome;
    }
    std::string problem;
    std::optional<MessageQueue> queue = OpenUserQueue(*settings, outcome, problem);
    if (!queue) {
        Explain(report, problem);
        return outcome;
    }
    if (line.queueDelete) {
        QueueProblem why;
        if (!queue->Delete(*line.queueDelete, why)) {
            Explain(report, why.text);
            return why.kind == QueueProblem::Kind::Untrusted ? Outcome::SettingsError : Outcome::UsageError;
        }
        return Outcome::QueueDone;
    }
    if (line.queueRetry) return Retry(*queue, *line.queueRetry, report);
    const std::vector<ListedMessage> listed = queue->List();
    // The listing is the run's output: with --report=json it is the object itself.
    Print(report.json ? QueueListingJson(queue->Path(), listed, QueueNow())
                      : QueueListingText(queue->Path(), listed, QueueNow()));
    // The listing has already been printed as the run's JSON object, so report.json is cleared
    // after it.
    report.json = false;
    return Outcome::QueueDone;
}

}  // namespace postrix
