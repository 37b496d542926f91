// The queue's envelope file: what is written is read back whole, and a file cut short, of another
// version or changed by hand is refused rather than taken for a message.
#include "postrix/queue/envelope.h"
#include "postrix/queue/schedule.h"

#include <gtest/gtest.h>

#include <string>

namespace postrix {
namespace {

// Example fills every field with values that test the format: a settings path with a blank, a
// quoted local part with a blank, a reply holding CR LF, "=" and "%", a last error holding a bare
// LF, and in-flight set to true.
QueueEnvelope Example() {
    QueueEnvelope envelope;
    envelope.id = "0644c1a2b3c4d5-9f8e7d6c5b";
    envelope.created = 1797000000;
    envelope.settingsFile = "/home/a b/.config/postrix/postrix.ini";
    envelope.account = "work";
    envelope.sender = "alice@example.org";
    envelope.messageId = "<1.2@example.org>";
    envelope.dsnNotify = "failure,delay";
    envelope.dsnReturn = "hdrs";
    envelope.size = 1234;
    envelope.checksum = 0x0a1b2c3du;
    envelope.recipients = {{"bob@example.org", RecipientState::Delivered, "250 2.1.5 Ok"},
                           {"\"carol smith\"@example.org", RecipientState::Pending, ""},
                           {"dave@example.org", RecipientState::Failed, "550 5.1.1 no such user\r\nend=1 %"}};
    envelope.attempts = 2;
    envelope.nextAttempt = 1797000600;
    envelope.lastError = "421 4.3.2 Service shutting down\nexpires_at=0";
    envelope.inFlight = true;
    envelope.resent = 1;
    return envelope;
}

// A round trip: the parsed envelope must compare equal to the written one, so no field may be
// lost, reordered among recipients or unescaped differently.
TEST(QueueEnvelope, ReadsBackWhatItWrote) {
    const QueueEnvelope envelope = Example();
    const std::string text = FormatEnvelope(envelope);
    // No value can make a line of its own: the line breaks inside the values are escaped.
    EXPECT_EQ(text.find("\nexpires_at"), std::string::npos);
    EXPECT_EQ(text.find("\nend=1"), std::string::npos);
    std::string problem;
    // On failure the parser puts its reason in problem, and the ASSERT prints that reason.
    const std::optional<QueueEnvelope> read = ParseEnvelope(text, problem);
    ASSERT_TRUE(read) << problem;
    EXPECT_EQ(*read, envelope);

    // The second round trip clears the sender and the account. Empty values must come back as
    // empty rather than be refused as missing fields.
    QueueEnvelope empty = Example();
    empty.sender.clear();  // the null sender
    empty.account.clear();
    const std::optional<QueueEnvelope> readEmpty = ParseEnvelope(FormatEnvelope(empty), problem);
    ASSERT_TRUE(readEmpty) << problem;
    EXPECT_EQ(*readEmpty, empty);
}

// Each case takes the whole formatted file and changes it in one way. The parse must fail, and its
// problem text must contain the case's phrase.
TEST(QueueEnvelope, RefusesWhatItDidNotWriteWhole) {
    const std::string whole = FormatEnvelope(Example());
    // Only the first occurrence of from is replaced, and from must occur in the formatted text, as
    // every caller's string does.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = whole;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
        const char* problem;
    } cases[] = {
        {"empty", "", "empty"},
        {"cut in the last line", whole.substr(0, whole.size() - 1), "cut short"},
        {"cut before the end line", whole.substr(0, whole.size() - 4), "cut short"},
        {"cut in the middle", whole.substr(0, whole.size() / 2) + "\n", "cut short"},
        {"a later version", replaced("postrix-queue 1", "postrix-queue 2"), "format this version cannot read"},
        {"not a queue file", "hello\nend\n", "not a queue file"},
        {"an unknown field", replaced("resent 1\n", "resent 1\ncolour red\n"), "unknown field"},
        {"a field twice", replaced("attempts 2\n", "attempts 2\nattempts 3\n"), "given twice"},
        {"a field missing", replaced("size 1234\n", ""), "missing or malformed"},
        {"a number that is none", replaced("size 1234", "size 12x4"), "missing or malformed"},
        {"a sign before a size", replaced("size 1234", "size +1234"), "missing or malformed"},
        {"a raw blank in a value", replaced("account work", "account wo rk"), "missing or malformed"},
        {"a bad escape", replaced("account work", "account wo%4"), "missing or malformed"},
        {"in-flight neither 0 nor 1", replaced("in-flight 1", "in-flight 2"), "in-flight"},
        {"a recipient of no state", replaced("rcpt pending", "rcpt waiting"), "no recipient"},
        {"no recipient", [&] {
             // An envelope with no recipients can be formatted, but the reader still refuses it.
             QueueEnvelope none = Example();
             none.recipients.clear();
             return FormatEnvelope(none);
         }(),
         "no recipient"},
    };
    // A fresh problem for each case keeps an earlier case's message from satisfying this case's
    // find.
    for (const Case& c : cases) {
        std::string problem;
        EXPECT_FALSE(ParseEnvelope(c.text, problem)) << c.name;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
    }
}

// The default policy starts at 300 s and doubles, capped at 3600 s. A jitter of 0.5 leaves the
// wait as it is, while 0 and 1 move it by a tenth: 300 becomes 270 or 330. Attempt 5 doubles to
// 4800, which is capped to 3600. At jitter 1 it stays at 3600, and at jitter 0 it drops to 3240.
// Attempts of 0 or below are treated as the first attempt.
TEST(QueueSchedule, DoublesFromTheFirstWaitUpToTheLongest) {
    const RetryPolicy policy;  // 5 minutes, doubling, at most an hour
    struct Case {
        int attempts;
        double jitter;
        long seconds;
    } cases[] = {
        {1, 0.5, 300},  {2, 0.5, 600},  {3, 0.5, 1200}, {4, 0.5, 2400}, {5, 0.5, 3600},
        {6, 0.5, 3600}, {400, 0.5, 3600},  // the exponent stays bounded
        {1, 0.0, 270},  {1, 1.0, 330},  // a tenth either way
        {5, 1.0, 3600}, {5, 0.0, 3240},  // the cap holds after the jitter
        {0, 0.5, 300},  {-3, 0.5, 300},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RetryDelay(c.attempts, policy, c.jitter).count(), c.seconds) << c.attempts << " " << c.jitter;
    }
    // Here the first wait of 7200 s is above the longest, and attempt 1 at neutral jitter still
    // gets 7200.
    const RetryPolicy odd{std::chrono::seconds(7200), std::chrono::seconds(60), std::chrono::seconds(10)};
    EXPECT_EQ(RetryDelay(1, odd, 0.5).count(), 7200) << "a longest wait below the first is no cap on it";
}

// A message expires exactly 432000 s (five days) after it was created. One second earlier it has
// not expired, and a "now" before its creation never counts as expired.
TEST(QueueSchedule, ExpiresAfterItsLifetime) {
    const RetryPolicy policy;  // five days
    EXPECT_FALSE(HasExpired(1000, 1000 + 5 * 86400 - 1, policy));
    EXPECT_TRUE(HasExpired(1000, 1000 + 5 * 86400, policy));
    EXPECT_FALSE(HasExpired(1000, 999, policy)) << "a clock set back is no expiry";
}

}  // namespace
}  // namespace postrix
