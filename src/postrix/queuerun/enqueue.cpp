/*
 * Puts a message into the queue in three steps: StartMessage opens a draft, the message bytes are
 * written into it, and Commit attaches an envelope built from a QueueRequest and files the draft.
 * EnqueueMessage writes a header and body given in memory, 1 MiB at a time. EnqueueComposedMessage
 * writes headerText and then the pieces that the message's BodySource yields. A failure at any
 * step stops the rest and reports the outcome with one line of text. RetryJitter supplies the
 * random spread for the first wait.
 */
#include "postrix/queuerun/enqueue.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "postrix/mail/bodysource.h"
#include "postrix/mail/mailbox.h"
#include "postrix/queuerun/userqueue.h"
#include "postrix/sys/randombytes.h"
#include "postrix/sys/testseam.h"

namespace postrix {

namespace {

// Written in pieces, so that the queue file is never a second copy of the message in memory.
constexpr std::size_t kPiece = 1024 * 1024;

bool WritePieces(QueueDraft& draft, std::string_view bytes, QueueProblem& problem) {
    while (!bytes.empty()) {
        // A 2.5 MiB header goes as 1 MiB, 1 MiB and 0.5 MiB. The loop stops at the first failed
        // Write.
        const std::size_t size = std::min(bytes.size(), kPiece);
        if (!draft.Write(bytes.substr(0, size), problem)) return false;
        bytes.remove_prefix(size);
    }
    return true;
}

}  // namespace

double RetryJitter() {
    std::array<unsigned char, 4> random{};
    if (!RandomBytes(random)) return 0.5;
    // The four random bytes are read as one big-endian 32-bit value. Dividing by its largest value
    // maps all-zero bytes to 0 and all-one bytes to exactly 1.
    const std::uint32_t value = (std::uint32_t{random[0]} << 24) | (std::uint32_t{random[1]} << 16) |
                                (std::uint32_t{random[2]} << 8) | random[3];
    return static_cast<double>(value) / 4294967295.0;
}

namespace {

// Completes `draft` with the envelope `request` describes.
Outcome Commit(QueueDraft& draft, const QueueRequest& request, const RetryPolicy& policy, std::string& id,
               std::string& problem) {
    QueueProblem why;
    const std::int64_t now = QueueNow();
    QueueEnvelope envelope;
    envelope.created = now;
    std::error_code error;
    // The path is stored absolute and normalized so that a later queue run from another directory
    // still finds the settings. If absolute() fails, the path is kept exactly as given.
    const std::filesystem::path absolute = std::filesystem::absolute(request.settingsFile, error);
    envelope.settingsFile = error ? request.settingsFile : absolute.lexically_normal().string();
    envelope.account = request.account;
    envelope.sender = request.sender;
    envelope.messageId = request.messageId;
    envelope.dsnNotify = request.dsnNotify;
    envelope.dsnReturn = request.dsnReturn;
    for (const std::string& recipient : request.recipients) {
        envelope.recipients.push_back({recipient, RecipientState::Pending, ""});
    }
    envelope.attempts = request.attempts;
    envelope.lastError = request.lastError;
    // A message that was never tried is due immediately. After one failed try with the default
    // policy it waits 300 s, moved by jitter to between 270 and 330 s.
    envelope.nextAttempt =
        request.attempts > 0 ? now + RetryDelay(request.attempts, policy, RetryJitter()).count() : now;
    // A message that was already tried goes to Deferred, and an untried one goes to New.
    if (!draft.Commit(std::move(envelope), why, request.attempts > 0 ? QueueFolder::Deferred : QueueFolder::New)) {
        problem = "cannot queue the message: " + why.text;
        return OutcomeOfQueueProblem(why);
    }
    id = draft.Id();
    return Outcome::Queued;
}

}  // namespace

QueueRequest RequestFor(const MailMessage& message, std::vector<std::string> recipients, const std::string& settingsFile,
                        const std::optional<std::string>& account, const std::optional<std::string>& dsnNotify,
                        const std::optional<std::string>& dsnReturn, int attempts, const std::string& why) {
    QueueRequest request;
    request.settingsFile = settingsFile;
    request.account = account.value_or("");
    request.sender = EnvelopeAddress(message.sender);
    request.messageId = message.messageId;
    request.recipients = std::move(recipients);
    request.dsnNotify = dsnNotify.value_or("");
    request.dsnReturn = dsnReturn.value_or("");
    request.attempts = attempts;
    request.lastError = why;
    return request;
}

Outcome EnqueueMessage(const MessageQueue& queue, const QueueRequest& request, std::string_view header,
                       std::string_view body, const RetryPolicy& policy, std::string& id, std::string& problem) {
    QueueProblem why;
    std::optional<QueueDraft> draft = queue.StartMessage(why);
    // The header, the empty line that ends it, and the body are written in order. The
    // short-circuit skips the later writes once one fails.
    if (!draft || !WritePieces(*draft, header, why) || !draft->Write("\r\n", why) || !WritePieces(*draft, body, why)) {
        problem = "cannot queue the message: " + why.text;
        return OutcomeOfQueueProblem(why);
    }
    return Commit(*draft, request, policy, id, problem);
}

Outcome EnqueueComposedMessage(const MessageQueue& queue, const QueueRequest& request, const MailMessage& message,
                               const RetryPolicy& policy, std::string& id, std::string& problem) {
    QueueProblem why;
    std::optional<QueueDraft> draft = queue.StartMessage(why);
    if (!draft || !draft->Write(message.headerText, why)) {
        problem = "cannot queue the message: " + why.text;
        return OutcomeOfQueueProblem(why);
    }
    const std::unique_ptr<BodySource> body = message.OpenBody();
    std::string piece;
    // Next returns false with the last piece, and that piece is still written before the loop
    // ends.
    for (bool more = true; more;) {
        piece.clear();
        more = body->Next(piece);
        if (!draft->Write(piece, why)) {
            problem = "cannot queue the message: " + why.text;
            return OutcomeOfQueueProblem(why);
        }
    }
    // A body fault is checked only after every piece has been written. It returns InputFailure
    // without committing, so no envelope is filed for the draft.
    if (body->GetFault() != BodySource::Fault::None) {
        problem = "cannot queue the message: " + body->Problem();
        return Outcome::InputFailure;
    }
    return Commit(*draft, request, policy, id, problem);
}

}  // namespace postrix
