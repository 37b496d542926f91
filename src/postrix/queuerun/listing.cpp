/*
 * Renders a list of ListedMessage for the queue listing, either as text lines or as one JSON
 * object. Both forms give each message its id and a state word from its folder. A message with no
 * readable envelope shows only its problem. Otherwise it shows age, size, sender, recipients with
 * their states and replies, attempts, next try, last error, and the in-flight and resent marks.
 * Server texts are made terminal-safe in both forms.
 */
#include "postrix/queuerun/listing.h"

#include <nlohmann/json.hpp>

#include "postrix/text/terminaltext.h"

namespace postrix {

namespace {

std::string Span(std::int64_t seconds) {
    const bool ahead = seconds < 0;
    std::int64_t left = ahead ? -seconds : seconds;
    std::string text;
    // Only the two largest units are shown, and the rest is dropped: 93784 s gives "1d2h", 3725 s
    // gives "1h2m", 150 s gives "2m", and 45 s gives "45s".
    if (left >= 86400) {
        text = std::to_string(left / 86400) + "d" + std::to_string(left % 86400 / 3600) + "h";
    } else if (left >= 3600) {
        text = std::to_string(left / 3600) + "h" + std::to_string(left % 3600 / 60) + "m";
    } else if (left >= 60) {
        text = std::to_string(left / 60) + "m";
    } else {
        text = std::to_string(left) + "s";
    }
    return text;
}

std::string Safe(std::string_view text) { return TerminalLine(text, 300, " / "); }

std::string_view StateOf(const ListedMessage& message) {
    switch (message.folder) {
    case QueueFolder::New: return "queued";
    case QueueFolder::Deferred: return "waiting";
    case QueueFolder::Failed: return "failed";
    case QueueFolder::Corrupt: return "unreadable";
    }
    // Reached only for a folder value outside the four named cases.
    return "queued";
}

}  // namespace

std::string QueueListingText(const std::string& path, const std::vector<ListedMessage>& messages, std::int64_t now) {
    if (messages.empty()) return "The queue " + Safe(path) + " is empty.\n";
    // Two messages read "2 messages in the queue …"; the empty queue is handled above with its own
    // sentence.
    std::string text = std::to_string(messages.size()) + (messages.size() == 1 ? " message" : " messages") +
                       " in the queue " + Safe(path) + ":\n";
    for (const ListedMessage& message : messages) {
        text += "\n" + message.id + "  " + std::string(StateOf(message));
        if (!message.envelope) {
            text += ": " + Safe(message.problem) + "; never sent\n";
            continue;
        }
        const QueueEnvelope& envelope = *message.envelope;
        text += "  " + Span(now - envelope.created) + " old  " + std::to_string(envelope.size) + " bytes  " +
                Safe(envelope.messageId) + "\n";
        text += "  from <" + Safe(envelope.sender) + ">\n";
        for (const QueuedRecipient& recipient : envelope.recipients) {
            text += "  to <" + Safe(recipient.address) + "> " + std::string(RecipientStateName(recipient.state));
            // A recipient that was delivered shows no reply, even if one was recorded.
            if (!recipient.lastReply.empty() && recipient.state != RecipientState::Delivered) {
                text += ": " + Safe(recipient.lastReply);
            }
            text += "\n";
        }
        text += "  " + std::to_string(envelope.attempts) + (envelope.attempts == 1 ? " attempt" : " attempts");
        // Only New and Deferred messages get a next-try note; Failed and unreadable ones will not
        // be tried again.
        if (message.folder == QueueFolder::New || message.folder == QueueFolder::Deferred) {
            // A nextAttempt equal to or earlier than now reads "due now". Otherwise the remaining
            // time is shown in Span's format, such as "next try in 4m".
            text += envelope.nextAttempt <= now ? ", due now" : ", next try in " + Span(envelope.nextAttempt - now);
        }
        text += "\n";
        if (!envelope.lastError.empty()) text += "  last error: " + Safe(envelope.lastError) + "\n";
        // inFlight marks a session lost after the data was sent, so the recipient may already have
        // the message. The note explains why it is sent again.
        if (envelope.inFlight) {
            text += "  its last session was lost after the end of its data: it may have been delivered once; "
                    "it is sent once more with the same Message-ID\n";
        }
        if (envelope.resent > 0) text += "  resent " + std::to_string(envelope.resent) + " time(s) after such a loss\n";
    }
    return text;
}

std::string QueueListingJson(const std::string& path, const std::vector<ListedMessage>& messages, std::int64_t now) {
    using Json = nlohmann::ordered_json;
    Json list = Json::array();
    for (const ListedMessage& message : messages) {
        Json item;
        item["id"] = message.id;
        item["state"] = StateOf(message);
        if (!message.envelope) {
            item["problem"] = message.problem;
            list.push_back(std::move(item));
            continue;
        }
        const QueueEnvelope& envelope = *message.envelope;
        item["created"] = envelope.created;
        item["age_seconds"] = now - envelope.created;
        item["size"] = envelope.size;
        item["message_id"] = envelope.messageId;
        item["sender"] = envelope.sender;
        Json recipients = Json::array();
        for (const QueuedRecipient& recipient : envelope.recipients) {
            recipients.push_back({{"address", recipient.address},
                                  {"state", RecipientStateName(recipient.state)},
                                  {"last_reply", recipient.lastReply.empty() ? Json(nullptr)
                                                                             : Json(TerminalSafeText(recipient.lastReply))}});
        }
        item["recipients"] = std::move(recipients);
        item["attempts"] = envelope.attempts;
        item["next_attempt"] = envelope.nextAttempt;
        // Server words, shown as every report shows them: no control that could drive a terminal.
        item["last_error"] = envelope.lastError.empty() ? Json(nullptr) : Json(TerminalSafeText(envelope.lastError));
        item["in_flight"] = envelope.inFlight;
        item["resent"] = envelope.resent;
        list.push_back(std::move(item));
    }
    Json object;
    object["queue"] = path;
    object["messages"] = std::move(list);
    // dump(-1) gives compact output on one line. The replace handler writes any byte sequence that
    // is not valid UTF-8 as U+FFFD instead of throwing.
    return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace postrix
