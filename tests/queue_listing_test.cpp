// The queue as its user reads it: every fact a message's fate depends on, in words, and server texts that
// cannot drive the terminal or the JSON reader's display.
#include "postrix/queuerun/listing.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace postrix {
namespace {

// A fixed now makes every age and countdown in the expected text exact.
constexpr std::int64_t kNow = 1797000000;

ListedMessage Waiting() {
    ListedMessage message;
    message.id = "0662e26cba7fff-106ea152cc";
    message.folder = QueueFolder::Deferred;
    QueueEnvelope envelope;
    envelope.id = message.id;
    envelope.created = kNow - 2 * 3600 - 5 * 60;
    envelope.sender = "alice@example.org";
    envelope.messageId = "<1@example.org>";
    envelope.size = 2048;
    envelope.recipients = {{"bob@example.org", RecipientState::Delivered, "250 ok"},
                           {"carol@example.org", RecipientState::Pending, "451 4.7.1 greylisted\xe2\x80\xae""evil"}};
    envelope.attempts = 2;
    envelope.nextAttempt = kNow + 4 * 60;
    envelope.lastError = "421 4.3.2 going down\x1b[31m";
    message.envelope = envelope;
    return message;
}

// inFlight is marked in flight and already due, so it must read "due now" and warn that it may
// have been delivered. torn has no envelope, only a problem, and must still be listed.
TEST(QueueListing, SaysWhatBecameOfEachRecipientAndWhatComesNext) {
    ListedMessage inFlight = Waiting();
    inFlight.envelope->inFlight = true;
    inFlight.envelope->nextAttempt = kNow - 1;
    ListedMessage torn;
    torn.id = "0662e26cba8000-aaaaaaaaaa";
    torn.folder = QueueFolder::New;
    torn.problem = "cut short: no \"end\" line";
    // The heading counts all three messages, torn included.
    const std::string text = QueueListingText("/q", {Waiting(), inFlight, torn}, kNow);
    for (const char* expected : {"3 messages in the queue /q:", "2h5m old  2048 bytes  <1@example.org>",
                                 "from <alice@example.org>", "to <bob@example.org> delivered\n",
                                 "to <carol@example.org> pending: 451 4.7.1 greylisted?evil",
                                 "2 attempts, next try in 4m", "2 attempts, due now", "may have been delivered once",
                                 "0662e26cba8000-aaaaaaaaaa  queued: cut short: no \"end\" line; never sent"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    // The expected "greylisted?evil" shows that the three override bytes are replaced by a single
    // "?".
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no terminal control from a server's text";
    EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos) << "no bidi override";
    // An empty queue gives a single sentence instead of a heading.
    EXPECT_EQ(QueueListingText("/q", {}, kNow), "The queue /q is empty.\n");
}

// The JSON form of the same message: age is 2*3600+5*60 = 7500 s, next_attempt is an absolute
// time, and the server texts are cleaned as in the text listing. The escape byte becomes "?",
// which leaves "[31m" behind.
TEST(QueueListing, JsonCarriesTheSameFactsSafely) {
    const nlohmann::json listing = nlohmann::json::parse(QueueListingJson("/q", {Waiting()}, kNow));
    EXPECT_EQ(listing["queue"], "/q");
    const nlohmann::json& message = listing["messages"][0];
    EXPECT_EQ(message["state"], "waiting");
    EXPECT_EQ(message["age_seconds"], 2 * 3600 + 5 * 60);
    EXPECT_EQ(message["recipients"][0]["state"], "delivered");
    EXPECT_EQ(message["recipients"][1]["last_reply"], "451 4.7.1 greylisted?evil");
    EXPECT_EQ(message["last_error"], "421 4.3.2 going down?[31m");
    EXPECT_EQ(message["in_flight"], false);
    EXPECT_EQ(message["next_attempt"], kNow + 4 * 60);
}

}  // namespace
}  // namespace postrix
