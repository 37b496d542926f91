// The client over an in-memory transport: the same session cut into pieces of every size must pass, and a
// failure of any one network operation must end the session cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "postrix/mail/mailmessage.h"
#include "postrix/smtp/client.h"
#include "postrix/smtp/heloname.h"
#include "postrix/sys/hostname.h"
#include "support/scriptedtransport.h"

namespace postrix {
namespace {

using testing::ScriptedFailure;
using testing::ScriptedTransport;
using Op = ScriptedTransport::Op;

// One reply per command: greeting, HELO, MAIL, RCPT, DATA, end of data, QUIT. Multi-line replies included.
const std::vector<std::string> kReplies = {
    "220-mx.example ESMTP\r\n220 ready\r\n",
    "250 mx.example\r\n",
    "250 2.1.0 Ok\r\n",
    "250 2.1.5 Ok\r\n",
    "354 go ahead\r\n",
    "250-2.0.0 Ok\r\n250 queued as 1\r\n",
    "221 2.0.0 Bye\r\n",
};

MailMessage Message() {
    MailMessage message;
    message.sender = "alice@example.org";
    message.AppendRecipient("bob@example.org", "", RecipientKind::To);
    message.bodyText = ".\r\nbody\r\n";
    return message;
}

struct Outcome {
    bool connected = false;
    bool sent = false;
    bool ended = false;
    std::string firstError;  // lastError after the first call that failed
    SmtpFailure firstFailure = SmtpFailure::None;
    std::shared_ptr<const ScriptedTransport::Record> log;
    bool stillConnected = true;
};

Outcome RunSession(std::size_t pieceSize, bool allAtOnce, ScriptedFailure failure = {}) {
    auto transport = std::make_unique<ScriptedTransport>(kReplies, pieceSize, allAtOnce, failure);
    Outcome outcome;
    outcome.log = transport->Log();
    SmtpClient client("mx.example", 25, std::move(transport));
    MailMessage message = Message();
    auto note = [&](bool ok) {
        if (!ok && outcome.firstError.empty()) {
            outcome.firstError = client.GetLastErrorText();
            outcome.firstFailure = client.GetLastFailure();
        }
        return ok;
    };
    outcome.connected = note(client.Connect());
    if (outcome.connected) {
        outcome.sent = note(client.SendMessage(&message));
        outcome.ended = note(client.Disconnect());
    }
    outcome.stillConnected = client.IsConnected();
    return outcome;
}

// What the client writes before the data; the data's header carries the current time and is checked by
// its end only.
std::string ExpectedWire() {
    return "HELO " + ChooseHeloName(FullyQualifiedHostName(), "", LocalHostName()) +
           "\r\nMAIL From: <alice@example.org>\r\nRCPT TO: <bob@example.org>\r\nDATA\r\n";
}

TEST(SmtpOverTransport, EverySplitOfTheRepliesGivesTheSameSession) {
    std::size_t longest = 0;
    for (const auto& reply : kReplies) longest = std::max(longest, reply.size());
    for (bool allAtOnce : {false, true}) {
        for (std::size_t piece = 1; piece <= longest + 1; ++piece) {
            SCOPED_TRACE(::testing::Message() << "pieces of " << piece << (allAtOnce ? ", all at once" : ""));
            Outcome outcome = RunSession(piece, allAtOnce);
            EXPECT_TRUE(outcome.connected);
            EXPECT_TRUE(outcome.sent);
            EXPECT_TRUE(outcome.ended);
            EXPECT_EQ(outcome.firstError, "");
            const std::string& written = outcome.log->written;
            EXPECT_EQ(written.substr(0, ExpectedWire().size()), ExpectedWire());
            EXPECT_NE(written.find("\r\n\r\n..\r\nbody\r\n.\r\nQUIT\r\n"), std::string::npos) << written;
        }
    }
    // Everything in one read, replies and all: the reader must hand out one reply per command.
    Outcome whole = RunSession(4096, true);
    EXPECT_TRUE(whole.ended);
}

// The network operations of the session above, in order, with the step they belong to and how the first
// failure must show.
struct OperationRow {
    Op op;
    const char* step;
    const char* failsAt;    // the call that fails first
    const char* lastError;  // when the operation itself fails
};

const OperationRow kOperations[] = {
    {Op::Open, "connect", "Connect", "Unable to connect to server"},
    {Op::Read, "greeting", "Connect", "Server didn't respond."},
    {Op::Write, "HELO", "Connect", "Socket Error"},
    {Op::Read, "HELO reply", "Connect", "Socket Error"},
    {Op::Write, "MAIL", "SendMessage", "Socket Error"},
    {Op::Read, "MAIL reply", "SendMessage", "Socket Error"},
    {Op::Write, "RCPT", "SendMessage", "Socket Error"},
    {Op::Read, "RCPT reply", "SendMessage", "Socket Error"},
    {Op::Write, "DATA", "SendMessage", "Socket Error"},
    {Op::Read, "DATA reply", "SendMessage", "Socket Error"},
    {Op::Write, "data", "SendMessage", "Socket Error"},
    {Op::Read, "end-of-data reply", "SendMessage", "Socket Error"},
    {Op::Write, "QUIT", "Disconnect", "Socket Error"},
    {Op::Read, "QUIT reply", "Disconnect", "Socket Error"},
};

SmtpFailure Expected(IoStatus status, Op op) {
    if (status == IoStatus::TimedOut) return SmtpFailure::Timeout;
    return op == Op::Open ? SmtpFailure::Connect : SmtpFailure::ConnectionLost;
}

TEST(SmtpOverTransport, AFailureOfAnyOperationEndsTheSessionCleanly) {
    // The control: the table above is the whole session.
    Outcome clean = RunSession(4096, false);
    std::vector<Op> used;
    for (Op op : clean.log->operations) {
        if (op != Op::Close) used.push_back(op);
    }
    ASSERT_EQ(used.size(), std::size(kOperations));

    for (IoStatus status : {IoStatus::Failed, IoStatus::Closed, IoStatus::TimedOut, IoStatus::Cancelled}) {
        for (std::size_t n = 0; n < std::size(kOperations); ++n) {
            const OperationRow& row = kOperations[n];
            SCOPED_TRACE(::testing::Message() << row.step << " fails with status " << static_cast<int>(status));
            Outcome outcome = RunSession(4096, false, ScriptedFailure{n, status});
            const std::string failsAt = row.failsAt;
            EXPECT_EQ(outcome.connected, failsAt != "Connect");
            EXPECT_EQ(outcome.sent, failsAt == "Disconnect");
            EXPECT_FALSE(outcome.ended && outcome.sent && outcome.connected);
            EXPECT_FALSE(outcome.stillConnected);
            EXPECT_EQ(outcome.firstError, row.lastError);
            if (row.op != Op::Open && status == IoStatus::Cancelled) {
                EXPECT_EQ(outcome.firstFailure, SmtpFailure::ConnectionLost);
            } else {
                EXPECT_EQ(outcome.firstFailure, Expected(status, row.op));
            }
            // Once a read has failed, or a write has timed out, the connection is given up: the client reads
            // and writes nothing more, and releases it.
            const auto& ops = outcome.log->operations;
            ASSERT_LT(outcome.log->failedAt, ops.size());
            std::size_t after = 0;
            for (std::size_t i = outcome.log->failedAt + 1; i < ops.size(); ++i) {
                if (ops[i] != Op::Close) ++after;
            }
            const bool writeFailedOutright =
                row.op == Op::Write && status != IoStatus::TimedOut && status != IoStatus::Cancelled;
            // A write that failed outright is followed by one read: the server may have said why it went.
            EXPECT_EQ(after, writeFailedOutright ? 1u : 0u);
            if (row.op != Op::Open) {
                EXPECT_EQ(ops.back(), Op::Close);
            }
        }
    }
}

// A server that runs ahead: every reply of a whole transaction is there before the first command, and from
// one operation on the connection is reset. The replies already buffered answer commands that never
// reached the server; success may be reported only when every step up to the end of data was delivered and
// answered, so never when the failure came before the last reply of the message was read.
TEST(SmtpOverTransport, AFailedWriteFailsTheMessageWhateverWasBuffered) {
    const std::vector<std::string> ahead = {"220\n250\n250\n250\n354\n250\n"};
    MailMessage big = Message();
    big.bodyText = std::string(200 * 1024, 'x');  // sent in several pieces
    const MailMessage small = Message();
    for (const MailMessage* message : {&small, static_cast<const MailMessage*>(&big)}) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
            std::size_t operations = 0;  // of the whole session, when nothing fails
            {
                auto transport = std::make_unique<ScriptedTransport>(std::vector<std::string>{ahead[0]}, piece, true);
                auto log = transport->Log();
                SmtpClient client("mx.example", 25, std::move(transport));
                MailMessage copy = *message;
                ASSERT_TRUE(client.Connect() && client.SendMessage(&copy));
                operations = log->operations.size();
            }
            for (IoStatus status : {IoStatus::Failed, IoStatus::Closed}) {
                for (std::size_t n = 0; n < operations; ++n) {
                    SCOPED_TRACE(::testing::Message() << "body of " << message->bodyText.size() << ", pieces of "
                                                      << piece << ", operation " << n << " fails");
                    auto transport = std::make_unique<ScriptedTransport>(std::vector<std::string>{ahead[0]}, piece,
                                                                         true, ScriptedFailure{n, status});
                    auto log = transport->Log();
                    SmtpClient client("mx.example", 25, std::move(transport));
                    if (!client.Connect()) continue;
                    MailMessage copy = *message;
                    const bool sent = client.SendMessage(&copy);
                    const std::size_t operationsOfTheMessage = log->operations.size();
                    if (sent) {
                        EXPECT_TRUE(log->failedAt == static_cast<std::size_t>(-1) ||
                                    log->failedAt >= operationsOfTheMessage)
                            << "reported sent although operation " << log->failedAt << " failed";
                        EXPECT_TRUE(log->written.ends_with("\r\n.\r\n")) << "the data was cut off";
                    } else {
                        EXPECT_LT(log->failedAt, operationsOfTheMessage);
                        EXPECT_FALSE(client.IsConnected());
                        EXPECT_NE(client.GetLastFailure(), SmtpFailure::None);
                    }
                }
            }
        }
    }

    // The reproducer itself: the RCPT write is the fourth operation after the greeting's read.
    auto transport = std::make_unique<ScriptedTransport>(std::vector<std::string>{ahead[0]}, 4096, true,
                                                         ScriptedFailure{4, IoStatus::Failed});
    auto log = transport->Log();
    SmtpClient client("mx.example", 25, std::move(transport));
    ASSERT_TRUE(client.Connect());
    MailMessage message = Message();
    EXPECT_FALSE(client.SendMessage(&message));
    EXPECT_EQ(log->written, "HELO " + ChooseHeloName(FullyQualifiedHostName(), "", LocalHostName()) +
                                "\r\nMAIL From: <alice@example.org>\r\n");
    EXPECT_EQ(client.GetLastErrorText(), "Socket Error");
    EXPECT_EQ(client.GetLastFailure(), SmtpFailure::ConnectionLost);
    EXPECT_EQ(client.GetLastFailureDetail(),
              "could not send RCPT: Connection reset by peer; the server had already sent \"250\"");
    ASSERT_EQ(client.GetRecipientReplies().size(), 1u);
    EXPECT_FALSE(client.GetRecipientReplies()[0].accepted);
    EXPECT_EQ(client.GetRecipientReplies()[0].code, 0);
    EXPECT_FALSE(client.Disconnect());
}

// A server that says why before it goes: its refusal, already buffered when the write fails, is the
// failure, with its code (so that a caller can tell "try later" from "never").
TEST(SmtpOverTransport, ARefusalBufferedBeforeAFailedWriteIsTheFailure) {
    struct Case {
        const char* name;
        std::size_t failingWrite;  // operation index
        const char* lastError;
        int code;
        const char* detail;
    };
    const Case cases[] = {
        {"MAIL", 3, "421:SMTP server error", 421,
         "could not send MAIL: Connection reset by peer; the server had said \"421 4.3.2 shutting down\""},
        {"DATA", 5, "554:SMTP server not ready for data", 554,
         "could not send DATA: Connection reset by peer; the server had said \"554 no\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string said = c.code == 421 ? "421 4.3.2 shutting down\r\n" : "554 no\r\n";
        std::vector<std::string> replies = {"220 hi\r\n250 hello\r\n"};
        if (c.code == 554) replies[0] += "250 ok\r\n250 ok\r\n";
        replies[0] += said;
        auto transport =
            std::make_unique<ScriptedTransport>(replies, 4096, true, ScriptedFailure{c.failingWrite, IoStatus::Failed});
        SmtpClient client("mx.example", 25, std::move(transport));
        ASSERT_TRUE(client.Connect());
        MailMessage message = Message();
        EXPECT_FALSE(client.SendMessage(&message));
        EXPECT_EQ(client.GetLastErrorText(), c.lastError);
        EXPECT_EQ(client.GetLastFailure(), SmtpFailure::Reply);
        EXPECT_EQ(client.GetLastReplyCode(), c.code);
        EXPECT_EQ(client.GetLastFailureDetail(), c.detail);
        EXPECT_FALSE(client.IsConnected());
    }
}

// After the connection has been given up the client is not connected: Connect opens a new session instead
// of answering true over a dead one.
TEST(SmtpOverTransport, AConnectionGivenUpIsNotConnectedAndConnectStartsAgain) {
    const std::string overLong = "250-" + std::string(SmtpClient::kMaxReplySize, 'x') + "\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> replies;
        ScriptedFailure failure;
    };
    const std::vector<Case> cases = {
        {"no reply to MAIL", {"220 hi\r\n", "250 hello\r\n"}, {}},
        {"over-long reply to MAIL", {"220 hi\r\n", "250 hello\r\n", overLong}, {}},
        {"reset while writing MAIL", {"220 hi\r\n", "250 hello\r\n"}, {4, IoStatus::Failed}},
        {"reset while reading the reply to MAIL", {"220 hi\r\n", "250 hello\r\n"}, {5, IoStatus::Failed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto transport = std::make_unique<ScriptedTransport>(c.replies, 4096, false, c.failure);
        auto log = transport->Log();
        SmtpClient client("mx.example", 25, std::move(transport));
        ASSERT_TRUE(client.Connect());
        EXPECT_TRUE(client.IsConnected());
        MailMessage message = Message();
        EXPECT_FALSE(client.SendMessage(&message));
        EXPECT_FALSE(client.IsConnected());
        const std::size_t opens =
            static_cast<std::size_t>(std::count(log->operations.begin(), log->operations.end(), Op::Open));
        EXPECT_FALSE(client.Connect()) << "a new session was opened: the scripted server has no second greeting";
        EXPECT_EQ(std::count(log->operations.begin(), log->operations.end(), Op::Open),
                  static_cast<std::ptrdiff_t>(opens + 1));
        EXPECT_FALSE(client.IsConnected());
        EXPECT_TRUE(client.Disconnect());
    }
}

// A cancel holds until the call it was meant for has returned, also one made just before that call.
TEST(SmtpOverTransport, ACancelHoldsForTheCallItWasMeantFor) {
    auto transport = std::make_unique<ScriptedTransport>(kReplies, 4096, false);
    auto log = transport->Log();
    SmtpClient client("mx.example", 25, std::move(transport));
    client.Cancel();
    EXPECT_FALSE(client.Connect());
    EXPECT_EQ(client.GetLastErrorText(), "Unable to connect to server");
    EXPECT_TRUE(client.Connect()) << "the cancel was spent by the call it stopped";

    client.Cancel();
    MailMessage message = Message();
    EXPECT_FALSE(client.SendMessage(&message));
    EXPECT_EQ(client.GetLastErrorText(), "Socket Error");
    EXPECT_EQ(log->written, "HELO " + ChooseHeloName(FullyQualifiedHostName(), "", LocalHostName()) + "\r\n")
        << "nothing of the message was sent";
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.Disconnect());
}

// The failure detail goes to a terminal: a server's control sequences, in 7-bit or 8-bit form, are shown as
// "?" (the reply text itself is kept as it came).
TEST(SmtpOverTransport, FailureDetailHoldsNoTerminalControl) {
    const std::string reply =
        "550 \xC2\x9B"
        "2J\x9B"
        "31m\x1B[0m";
    auto transport = std::make_unique<ScriptedTransport>(
        std::vector<std::string>{"220 hi\r\n", "250 hello\r\n", reply + "\r\n"}, 4096, false);
    SmtpClient client("mx.example", 25, std::move(transport));
    ASSERT_TRUE(client.Connect());
    MailMessage message = Message();
    EXPECT_FALSE(client.SendMessage(&message));
    EXPECT_EQ(client.GetLastReplyText(), reply);
    EXPECT_EQ(client.GetLastFailureDetail(), "server answered MAIL with \"550 ?2J?31m?[0m\"");
}

// Waits at their edges: a zero wait still takes what has already arrived, and the longest wait the type
// can hold does not overflow the deadline (the sanitizer build would stop on that).
TEST(SmtpOverTransport, ZeroAndHugeWaitsWork) {
    for (const std::chrono::milliseconds wait : {std::chrono::milliseconds(0), std::chrono::milliseconds::max()}) {
        SCOPED_TRACE(wait.count());
        auto transport = std::make_unique<ScriptedTransport>(kReplies, 3, true);
        SmtpClient client("mx.example", 25, std::move(transport));
        client.SetTimeout(wait);
        EXPECT_TRUE(client.Connect()) << client.GetLastFailureDetail();
        MailMessage message = Message();
        EXPECT_TRUE(client.SendMessage(&message)) << client.GetLastFailureDetail();
        EXPECT_TRUE(client.Disconnect()) << client.GetLastFailureDetail();
    }
}

}  // namespace
}  // namespace postrix
