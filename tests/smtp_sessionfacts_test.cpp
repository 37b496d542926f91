// What the client keeps of a session for its caller: the greeting, the reply to the end of data, the round
// trips (with and without pipelining), which timings were taken, and the enhanced codes of the recipients'
// replies, kept only where the server announced ENHANCEDSTATUSCODES.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "postrix/mail/mailmessage.h"
#include "postrix/smtp/client.h"
#include "postrix/smtp/queueid.h"
#include "support/scriptedtransport.h"

namespace postrix {
namespace {

using testing::ScriptedTransport;

class FixedMessage : public MailMessage {
public:
    explicit FixedMessage(const std::vector<std::string>& to) {
        sender = "me@example.org";
        for (const std::string& address : to) AppendRecipient(address, "", RecipientKind::To);
    }
    // Overrides that fill the header and body with fixed content.
    void BuildHeader() override { AppendHeaderLine("Subject: hi"); }
    void BuildBody() override { bodyText = "Hello.\r\n"; }
};

// One session shape, with the round trips and kept facts expected from it.
struct FactsCase {
    const char* name;
    TlsMode tls;
    bool alwaysEhlo;
    bool endSession;
    std::vector<std::string> replies;  // after the greeting; replies[i] follows the client's i-th write
    // Counted after SendMessage: for HELO, HELO, MAIL, two RCPTs, DATA and the end of data make 6;
    // pipelined, EHLO, the batched envelope with DATA, and the data make 3.
    int roundTripsAfterMessage;
    // QUIT adds one round trip unless it was sent with the data, as with pipelining and
    // EndSessionAfterNextMessage.
    int roundTripsAfterQuit;
    std::vector<std::optional<std::string>> enhanced;  // per recipient a@x, b@x
    // Whether a TLS timing is expected; only the implicit TLS row has one.
    bool tlsTimed;
};

// clang-format off
const std::string kGreeting = "220 mx.example ESMTP\r\n";
// An EHLO reply offering ENHANCEDSTATUSCODES without PIPELINING.
const std::string kEhloEnhanced = "250-mx.example\r\n250 ENHANCEDSTATUSCODES\r\n";
// An EHLO reply offering both.
const std::string kEhloBoth = "250-mx.example\r\n250-PIPELINING\r\n250 ENHANCEDSTATUSCODES\r\n";
// In the pipelined rows, the envelope replies and the 354 come back in one write, and the
// end-of-data reply comes with the 221 when the session is ending.
const FactsCase kCases[] = {
    {"HELO: one round trip a command, codes in the text not trusted", TlsMode::Off, false, true,
     {"250 mx\r\n", "250 2.1.0 ok\r\n", "550 5.1.1 unknown\r\n", "250 2.1.5 ok\r\n", "354 go\r\n",
      "250 2.0.0 Ok: queued as ABC123\r\n", "221 2.0.0 bye\r\n"},
     6, 7, {std::nullopt, std::nullopt}, false},
    {"EHLO with ENHANCEDSTATUSCODES: codes kept per recipient", TlsMode::Off, true, true,
     {kEhloEnhanced, "250 2.1.0 ok\r\n", "550 5.1.1 unknown\r\n", "250 2.1.5 ok\r\n", "354 go\r\n",
      "250 2.0.0 Ok: queued as ABC123\r\n", "221 2.0.0 bye\r\n"},
     6, 7, {"5.1.1", "2.1.5"}, false},
    {"EHLO without ENHANCEDSTATUSCODES: not kept", TlsMode::Off, true, true,
     {"250-mx.example\r\n250 8BITMIME\r\n", "250 2.1.0 ok\r\n", "550 5.1.1 unknown\r\n", "250 2.1.5 ok\r\n",
      "354 go\r\n", "250 2.0.0 Ok: queued as ABC123\r\n", "221 2.0.0 bye\r\n"},
     6, 7, {std::nullopt, std::nullopt}, false},
    {"pipelined: the envelope once, the data and QUIT once", TlsMode::Off, true, true,
     {kEhloBoth, "250 2.1.0 ok\r\n550 5.1.1 unknown\r\n250 2.1.5 ok\r\n354 go\r\n",
      "250 2.0.0 Ok: queued as ABC123\r\n221 2.0.0 bye\r\n"},
     3, 3, {"5.1.1", "2.1.5"}, false},
    {"pipelined without the promise to end: QUIT is a round trip of its own", TlsMode::Off, true, false,
     {kEhloBoth, "250 2.1.0 ok\r\n550 5.1.1 unknown\r\n250 2.1.5 ok\r\n354 go\r\n",
      "250 2.0.0 Ok: queued as ABC123\r\n", "221 2.0.0 bye\r\n"},
     3, 4, {"5.1.1", "2.1.5"}, false},
    {"implicit TLS: the handshake is timed and is no round trip", TlsMode::Implicit, false, true,
     {kEhloBoth, "250 2.1.0 ok\r\n550 5.1.1 unknown\r\n250 2.1.5 ok\r\n354 go\r\n",
      "250 2.0.0 Ok: queued as ABC123\r\n221 2.0.0 bye\r\n"},
     3, 3, {"5.1.1", "2.1.5"}, true},
};
// clang-format on

TEST(SmtpSessionFacts, KeptForTheCaller) {
    for (const FactsCase& c : kCases) {
        // Each script starts with the greeting, so the rows list only what follows it.
        std::vector<std::string> replies{kGreeting};
        replies.insert(replies.end(), c.replies.begin(), c.replies.end());
        SmtpClient client("mx.example", 25, std::make_unique<ScriptedTransport>(replies, 7));
        client.SetTls(c.tls);
        client.SetAlwaysEhlo(c.alwaysEhlo);
        client.SetTimeout(std::chrono::milliseconds(200));
        ASSERT_TRUE(client.Connect()) << c.name << ": " << client.GetLastFailureDetail();
        FixedMessage message({"a@x", "b@x"});
        // This flag alone separates the two pipelined rows: with it set, QUIT goes out with the
        // data.
        if (c.endSession) client.EndSessionAfterNextMessage();
        ASSERT_TRUE(client.SendMessage(&message)) << c.name << ": " << client.GetLastFailureDetail();
        // Checked before Disconnect, so the QUIT round trip is not yet counted.
        EXPECT_EQ(client.GetSessionFacts().roundTrips, c.roundTripsAfterMessage) << c.name;
        EXPECT_TRUE(client.Disconnect()) << c.name;

        const SessionFacts& facts = client.GetSessionFacts();
        EXPECT_EQ(facts.roundTrips, c.roundTripsAfterQuit) << c.name;
        EXPECT_EQ(facts.greeting.Text(), "220 mx.example ESMTP") << c.name;
        EXPECT_EQ(facts.dataEndReply.code, 250) << c.name;
        // QueueIdOf reads "ABC123" from the "queued as" text of the end-of-data reply.
        EXPECT_EQ(QueueIdOf(facts.dataEndReply).value_or(""), "ABC123") << c.name;
        EXPECT_TRUE(facts.timings.connect) << c.name;
        EXPECT_EQ(facts.timings.tls.has_value(), c.tlsTimed) << c.name;
        EXPECT_FALSE(facts.timings.auth) << c.name;
        EXPECT_TRUE(facts.timings.data) << c.name;

        const std::vector<RecipientReply>& recipients = client.GetRecipientReplies();
        ASSERT_EQ(recipients.size(), 2u) << c.name;
        for (std::size_t i = 0; i < recipients.size(); ++i) {
            const std::optional<EnhancedStatusCode>& kept = recipients[i].enhanced;
            // Compared as optional strings, so "not kept" and a kept code's text are checked by
            // the same line.
            EXPECT_EQ(kept ? std::optional<std::string>(kept->Text()) : std::nullopt, c.enhanced[i])
                << c.name << " / recipient " << i;
        }
        // The first recipient was refused with 550 in every row.
        EXPECT_EQ(recipients[0].code, 550) << c.name;
        EXPECT_FALSE(recipients[0].accepted) << c.name;
    }
}

// What the caller keeps for a report must not carry the login secret, whichever later reply quotes it.
TEST(SmtpSessionFacts, SecretQuotedBackIsHiddenInWhatIsKept) {
    // A secret that the server quotes back in later replies, both as it is and inside the base64
    // login data.
    const std::string secret = "tanstaaftanstaaf";
    const std::string encoded = "AHPhaCR3TV3pqTMnNmOrzfY9OVBn";  // base64 of NUL "tim" NUL secret
    const std::vector<std::string> replies{
        kGreeting,
        "250-mx.example\r\n250-AUTH PLAIN\r\n250 ENHANCEDSTATUSCODES\r\n",
        "235 2.7.0 ok " + secret + "\r\n",
        "250 2.1.0 ok\r\n",
        "550 5.1.1 " + encoded + " unknown\r\n",
        "250 2.1.5 ok " + secret + "\r\n",
        "354 go\r\n",
        "250 2.0.0 Ok: queued as ABC123 for " + secret + "\r\n",
        "221 bye\r\n",
    };
    SmtpClient client("mx.example", 465, std::make_unique<ScriptedTransport>(replies, 5));
    client.SetTls(TlsMode::Implicit);
    client.SetTimeout(std::chrono::milliseconds(200));
    // Set before Connect, so the login happens during the session.
    client.SetCredentials("tim", Secret(secret));
    ASSERT_TRUE(client.Connect()) << client.GetLastFailureDetail();
    FixedMessage message({"a@x", "b@x"});
    ASSERT_TRUE(client.SendMessage(&message)) << client.GetLastFailureDetail();
    client.Disconnect();
    const SessionFacts& facts = client.GetSessionFacts();
    // The secret is replaced by "(hidden)" in the kept text.
    EXPECT_EQ(facts.dataEndReply.Text(), "250 2.0.0 Ok: queued as ABC123 for (hidden)");
    // The queue id is still read from the kept reply.
    EXPECT_EQ(QueueIdOf(facts.dataEndReply).value_or(""), "ABC123");
    // Only the auth timing differs from the KeptForTheCaller rows.
    EXPECT_TRUE(facts.timings.auth);
    const std::vector<RecipientReply>& recipients = client.GetRecipientReplies();
    ASSERT_EQ(recipients.size(), 2u);
    // The base64 login data in a reply is hidden as well as the plain secret.
    EXPECT_EQ(recipients[0].text, "550 5.1.1 (hidden) unknown");
    EXPECT_EQ(recipients[1].text, "250 2.1.5 ok (hidden)");
    // The enhanced code is kept as it was, since it contains no secret.
    ASSERT_TRUE(recipients[0].enhanced);
    EXPECT_EQ(recipients[0].enhanced->Text(), "5.1.1");
}

TEST(SmtpSessionFacts, FailedGreetingIsKeptAndANewSessionStartsAfresh) {
    SmtpClient client("mx.example", 25,
                      std::make_unique<ScriptedTransport>(std::vector<std::string>{"554 5.3.2 go away\r\n"}, 64));
    client.SetTimeout(std::chrono::milliseconds(200));
    EXPECT_FALSE(client.Connect());
    // The greeting is kept even when it refuses the session.
    EXPECT_EQ(client.GetSessionFacts().greeting.Text(), "554 5.3.2 go away");
    // The greeting is not counted as a round trip, so a session refused at the greeting has 0.
    EXPECT_EQ(client.GetSessionFacts().roundTrips, 0);
    // No end-of-data reply was read, so its code is still zero.
    EXPECT_FALSE(client.GetSessionFacts().dataEndReply.code);
}

}  // namespace
}  // namespace postrix
