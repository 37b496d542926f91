// The client over an in-memory transport: the same session cut into pieces of every size must pass, and a
// failure of any one network operation must end the session cleanly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/mailmessage.h"
#include "helpers/smtp.h"
#include "platform/hostname.h"
#include "support/scriptedtransport.h"

namespace postrix {
namespace {

using testing::ScriptedFailure;
using testing::ScriptedTransport;
using Op = ScriptedTransport::Op;

// One reply per command: greeting, HELO, MAIL, RCPT, DATA, end of data, QUIT. Multi-line replies included.
const std::vector<std::string> kReplies = {
    "220-mx.example ESMTP\r\n220 ready\r\n", "250 mx.example\r\n", "250 2.1.0 Ok\r\n", "250 2.1.5 Ok\r\n",
    "354 go ahead\r\n", "250-2.0.0 Ok\r\n250 queued as 1\r\n", "221 2.0.0 Bye\r\n",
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
    return "HELO " + LocalHostName() + "\r\nMAIL From: <alice@example.org>\r\nRCPT TO: <bob@example.org>\r\nDATA\r\n";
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
            EXPECT_NE(written.find("\r\n\r\n..\r\nbody\r\n\r\n.\r\nQUIT\r\n"), std::string::npos) << written;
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
    const char* failsAt;     // the call that fails first
    const char* lastError;   // when the operation itself fails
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
            const bool writeFailedOutright = row.op == Op::Write && status != IoStatus::TimedOut &&
                                             status != IoStatus::Cancelled;
            // A write that failed outright is followed by one read: the server may have said why it went.
            EXPECT_EQ(after, writeFailedOutright ? 1u : 0u);
            if (row.op != Op::Open) {
                EXPECT_EQ(ops.back(), Op::Close);
            }
        }
    }
}

}  // namespace
}  // namespace postrix
