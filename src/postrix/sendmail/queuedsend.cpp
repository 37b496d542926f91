/*
 * Decides, for the sendmail form, whether a message is sent now or waits in the user's queue, and
 * runs the -bp and -q queue commands. SendOrQueue delivers first unless the mode is always, using
 * OAuth when the settings ask for it. It then hands Queue either every envelope recipient or,
 * after a partial refusal, only those refused for now. Queue opens the queue, enqueues the message
 * and writes the reason with the message's id. RunSendmailQueueCommand loads only the queue
 * settings, then lists or flushes the queue.
 */
#include "postrix/sendmail/queuedsend.h"

#include <algorithm>
#include <optional>

#include "postrix/config/configsearch.h"
#include "postrix/delivery/delivery.h"
#include "postrix/delivery/oauthsend.h"
#include "postrix/queue/messagequeue.h"
#include "postrix/queuerun/enqueue.h"
#include "postrix/queuerun/listing.h"
#include "postrix/queuerun/runner.h"
#include "postrix/queuerun/userqueue.h"
#include "postrix/report/console.h"
#include "postrix/smtp/reply.h"
#include "postrix/sys/testseam.h"

namespace postrix {

namespace {

// `attempts` is 0 for a message never tried and 1 after a failed try; `why` is that failure, kept
// as the reason. Any outcome other than Queued, after opening or enqueueing, is returned as the
// failure, and both the reason and the problem are written.
Outcome Queue(RunSettings& settings, const std::string& path, const SendmailCommandLine& line,
              const WholeMessage& message, std::vector<std::string> recipients, int attempts,
              const std::string& why) {
    Outcome outcome = Outcome::Queued;
    std::string problem;
    std::optional<MessageQueue> queue = OpenUserQueue(settings.queue, outcome, problem);
    std::string id;
    if (queue) {
        const QueueRequest request = RequestFor(message, std::move(recipients), path, line.account, line.dsnNotify,
                                                line.dsnReturn, attempts, why);
        outcome = EnqueueMessage(*queue, request, message.Header(), message.Body(), settings.queue.retry, id, problem);
    }
    if (outcome != Outcome::Queued) {
        if (!why.empty()) Diagnose(why);
        Diagnose(problem);
        return outcome;
    }
    if (!why.empty()) {
        Diagnose(why + "; the message is queued as " + id + " and goes with the next \"postrix --flush\"");
    }
    return Outcome::Queued;
}

// The queue takes the addresses of toList as the envelope recipients.
std::vector<std::string> EnvelopeRecipientsOf(const MailMessage& message) {
    std::vector<std::string> recipients;
    for (const Recipient& recipient : message.toList) recipients.push_back(recipient.address);
    return recipients;
}

}  // namespace

Outcome SendOrQueue(RunSettings& settings, const std::string& path, const SendmailCommandLine& line,
                    WholeMessage& message) {
    // -odq (queueOnly) forces always over the settings; with neither given, the mode is auto.
    const QueueMode mode = line.queueOnly ? QueueMode::Always : settings.queue.mode.value_or(QueueMode::Auto);
    if (mode == QueueMode::Always) return Queue(settings, path, line, message, EnvelopeRecipientsOf(message), 0, "");

    // A "password_command" runs within the session, just before AUTH, as in the first form.
    // The queue's settings stay with the run: the delivery takes the password out of `settings`.
    const auto deliver = [&message](RunSettings& run) { return DeliverGivenMessage(run, message); };
    const DeliveryReport report =
        settings.oauth ? DeliverWithOAuth(settings, path, deliver) : DeliverGivenMessage(settings, message);
    // A failure that MayQueueAfter accepts queues the whole message with attempts set to 1. Its
    // first diagnostic becomes the reason, or a general line when there is none.
    if (mode == QueueMode::Auto && MayQueueAfter(report)) {
        const std::string why = report.diagnostics.empty() ? "the message could not be sent now" : report.diagnostics.front();
        return Queue(settings, path, line, message, EnvelopeRecipientsOf(message), 1, why);
    }
    // Accepted for some, refused for now for the others: those wait in the queue, and only those.
    if (mode == QueueMode::Auto && report.outcome == Outcome::PartlyRefused && report.session) {
        std::vector<std::string> waiting;
        bool refusedForGood = false;
        // Every refused recipient goes to `waiting`. One permanent refusal among them means
        // nothing is queued and PartlyRefused is returned as is, because a retry of the queued
        // message would include an address refused for good.
        for (const RecipientRecord& recipient : report.session->recipients) {
            if (recipient.reply.accepted) continue;
            if (IsPermanentCode(recipient.reply.code)) refusedForGood = true;
            waiting.push_back(recipient.reply.address);
        }
        if (!refusedForGood && !waiting.empty()) {
            std::string why;
            // The diagnostics are joined with "; " into one reason line, for example "recipient
            // <a> was refused: ...; recipient <b> was refused: ...".
            for (const std::string& diagnostic : report.diagnostics) why += (why.empty() ? "" : "; ") + diagnostic;
            return Queue(settings, path, line, message, std::move(waiting), 1, why);
        }
    }
    // The message was sent or refused and not queued. Its diagnostics are written only here,
    // because the queued paths write their own reason line.
    for (const std::string& diagnostic : report.diagnostics) Diagnose(diagnostic);
    return report.outcome;
}

Outcome RunSendmailQueueCommand(const SendmailCommandLine& line) {
    QueueSettings queueSettings;
    std::string problem;
    std::optional<std::string> path = line.configFile;
    // When the search finds nothing, `path` stays empty and the default QueueSettings are used.
    if (!path) path = FindSettingsFile(problem);  // none found: the user's default queue
    if (path) {
        std::optional<QueueSettings> read = LoadQueueSettings(*path, line.account, problem);
        if (!read) {
            Diagnose(problem);
            return Outcome::SettingsError;
        }
        queueSettings = *read;
    }
    if (line.listQueue) {
        Outcome outcome = Outcome::QueueDone;
        std::optional<MessageQueue> queue = OpenUserQueue(queueSettings, outcome, problem);
        if (!queue) {
            Diagnose(problem);
            return outcome;
        }
        Print(QueueListingText(queue->Path(), queue->List(), QueueNow()));
        return Outcome::QueueDone;
    }
    // Anything that is not -bp is taken as -q: one queue run, whose diagnostics are written after
    // it ends.
    FlushRequest request;
    request.queue = queueSettings;
    request.account = line.account;
    request.verbose = line.verbose;
    const FlushResult result = FlushQueue(request);
    for (const std::string& diagnostic : result.diagnostics) Diagnose(diagnostic);
    return result.outcome;
}

}  // namespace postrix
