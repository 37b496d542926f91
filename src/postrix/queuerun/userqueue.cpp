/*
 * Opens the queue a run works on and turns queue and delivery problems into outcomes.
 * OpenUserQueue reports failure through its two out-parameters and uses OutcomeOfQueueProblem to
 * pick the outcome. MayQueueAfter is separate and only reads a finished DeliveryReport.
 */
#include "postrix/queuerun/userqueue.h"

#include <algorithm>

namespace postrix {

Outcome OutcomeOfQueueProblem(const QueueProblem& problem) {
    return problem.kind == QueueProblem::Kind::Untrusted ? Outcome::SettingsError : Outcome::TemporaryFailure;
}

std::optional<MessageQueue> OpenUserQueue(const QueueSettings& settings, Outcome& outcome, std::string& problem) {
    // An empty directory in the settings falls back to the process default; if that is empty too,
    // there is nothing to open, so the outcome is SettingsError.
    const std::string directory = !settings.directory.empty() ? settings.directory : ProcessQueueDirectory();
    if (directory.empty()) {
        outcome = Outcome::SettingsError;
        problem = "no queue directory: set \"queue_dir\", or HOME";
        return std::nullopt;
    }
    QueueProblem why;
    std::optional<MessageQueue> queue = MessageQueue::Open(directory, why);
    // On success `outcome` and `problem` are left as the caller had them; the optional is returned
    // either way, so the caller tests it.
    if (!queue) {
        outcome = OutcomeOfQueueProblem(why);
        problem = "the queue: " + why.text;
    }
    return queue;
}

bool MayQueueAfter(const DeliveryReport& report) {
    // A temporary failure may always be queued; an unknown host only when one diagnostic line
    // holds the resolver's text, matched as a substring.
    if (report.outcome == Outcome::TemporaryFailure) return true;
    // The resolver's own word for a name server that did not answer (EAI_AGAIN): offline, not mistyped.
    return report.outcome == Outcome::UnknownHost &&
           std::any_of(report.diagnostics.begin(), report.diagnostics.end(), [](const std::string& line) {
               return line.find("Temporary failure in name resolution") != std::string::npos;
           });
}

}  // namespace postrix
