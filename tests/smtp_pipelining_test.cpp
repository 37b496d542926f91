// PIPELINING (RFC 2920) and SIZE (RFC 1870) in the mail transaction: what is written and in which groups,
// and that every outcome is the one the same server gives without pipelining.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "postrix/mail/mailmessage.h"
#include "postrix/smtp/client.h"
#include "postrix/smtp/data.h"
#include "postrix/smtp/ehloextensions.h"
#include "postrix/sys/hostname.h"
#include "support/scriptedtransport.h"

namespace postrix {
namespace {

using testing::ScriptedTransport;

const std::string kGreeting = "220 mx.example ESMTP\r\n";
const std::string kEhloPipelining = "250-mx.example\r\n250-PIPELINING\r\n250 8BITMIME\r\n";

// A message whose composition is fixed (no date, no MIME), so that its data is known to the byte.
class FixedMessage : public MailMessage {
public:
    explicit FixedMessage(std::vector<std::string> to) {
        sender = "me@example.org";
        for (const std::string& address : to) AppendRecipient(address, "", RecipientKind::To);
    }
    void BuildHeader() override { AppendHeaderLine("Subject: hi"); }
    void BuildBody() override { bodyText = "Hello.\r\n"; }
};
const std::string kData = "Subject: hi\r\n\r\nHello.\r\n.\r\n";  // what follows the 354
const std::size_t kDataSize = kData.size() - 3;                  // SIZE counts all but the final ".\r\n"

std::string Rcpt(const std::string& address) { return "RCPT TO: <" + address + ">\r\n"; }

// ---- exact writes over the scripted transport ----------------------------------------------------------

struct WriteCase {
    const char* name;
    std::string ehlo;
    std::vector<std::string> to;
    std::vector<std::string> replies;  // after the EHLO reply; replies[i] follows the client's i-th write
    bool endSession;                   // EndSessionAfterNextMessage before SendMessage
    std::vector<std::string> writes;   // every write after EHLO, SendMessage and Disconnect together
    bool sent;
    const char* lastError;
};

// clang-format off
std::vector<WriteCase> WriteCases() {
    const std::string ehloSize = "250-mx.example\r\n250-PIPELINING\r\n250 SIZE 1000\r\n";
    const std::string size = " SIZE=" + std::to_string(kDataSize);
    return {
        {"envelope in one write, then the data and QUIT in one", kEhloPipelining, {"a@x", "b@x"},
         {"250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n", "250 queued\r\n221 bye\r\n"}, true,
         {"MAIL From: <me@example.org>\r\n" + Rcpt("a@x") + Rcpt("b@x") + "DATA\r\n", kData + "QUIT\r\n"}, true,
         "OK"},
        {"without the promise to end, QUIT waits for Disconnect", kEhloPipelining, {"a@x"},
         {"250 ok\r\n250 ok\r\n354 go\r\n", "250 queued\r\n", "221 bye\r\n"}, false,
         {"MAIL From: <me@example.org>\r\n" + Rcpt("a@x") + "DATA\r\n", kData, "QUIT\r\n"}, true, "OK"},
        {"SIZE offered: MAIL says the size", ehloSize, {"a@x"},
         {"250 ok\r\n250 ok\r\n354 go\r\n", "250 queued\r\n221 bye\r\n"}, true,
         {"MAIL From: <me@example.org>" + size + "\r\n" + Rcpt("a@x") + "DATA\r\n", kData + "QUIT\r\n"}, true, "OK"},
        {"SIZE limit below the message: nothing of it is sent", "250-mx.example\r\n250 SIZE 20\r\n", {"a@x"},
         {"221 bye\r\n"}, true, {"QUIT\r\n"}, false, "Message too large"},
        {"SIZE refused by the server at MAIL", ehloSize, {"a@x"},
         {"552 5.3.4 too big\r\n503 5.5.1 no MAIL\r\n503 5.5.1 no MAIL\r\n", "221 bye\r\n"}, true,
         {"MAIL From: <me@example.org>" + size + "\r\n" + Rcpt("a@x") + "DATA\r\n", "QUIT\r\n"}, false,
         "552:SMTP server error"},
        {"MAIL refused with RCPTs already out: their replies are read, no data follows", kEhloPipelining,
         {"a@x", "b@x"}, {"451 4.3.0 later\r\n503 no\r\n503 no\r\n503 no\r\n", "221 bye\r\n"}, true,
         {"MAIL From: <me@example.org>\r\n" + Rcpt("a@x") + Rcpt("b@x") + "DATA\r\n", "QUIT\r\n"}, false,
         "451:SMTP server error"},
        {"no recipient accepted, DATA refused", kEhloPipelining, {"a@x"},
         {"250 ok\r\n550 5.1.1 unknown\r\n554 5.5.1 no valid recipients\r\n", "221 bye\r\n"}, true,
         {"MAIL From: <me@example.org>\r\n" + Rcpt("a@x") + "DATA\r\n", "QUIT\r\n"}, false,
         "550:SMTP server error"},
        {"354 although no recipient was accepted: the end of data alone", kEhloPipelining, {"a@x", "b@x"},
         {"250 ok\r\n550 no\r\n550 no\r\n354 go\r\n", "554 5.5.1 no valid recipients\r\n", "221 bye\r\n"}, true,
         {"MAIL From: <me@example.org>\r\n" + Rcpt("a@x") + Rcpt("b@x") + "DATA\r\n", ".\r\n", "QUIT\r\n"}, false,
         "550:SMTP server error"},
        {"one recipient refused, the other accepted", kEhloPipelining, {"a@x", "b@x"},
         {"250 ok\r\n550 no\r\n250 ok\r\n354 go\r\n", "250 queued\r\n221 bye\r\n"}, true,
         {"MAIL From: <me@example.org>\r\n" + Rcpt("a@x") + Rcpt("b@x") + "DATA\r\n", kData + "QUIT\r\n"}, true,
         "550:SMTP server error"},
        {"DATA refused although a recipient was accepted", kEhloPipelining, {"a@x"},
         {"250 ok\r\n250 ok\r\n451 4.3.0 later\r\n", "221 bye\r\n"}, true,
         {"MAIL From: <me@example.org>\r\n" + Rcpt("a@x") + "DATA\r\n", "QUIT\r\n"}, false,
         "451:SMTP server not ready for data"},
        {"data refused at its end: QUIT went with it all the same", kEhloPipelining, {"a@x"},
         {"250 ok\r\n250 ok\r\n354 go\r\n", "554 5.7.1 spam\r\n221 bye\r\n"}, true,
         {"MAIL From: <me@example.org>\r\n" + Rcpt("a@x") + "DATA\r\n", kData + "QUIT\r\n"}, false,
         "554:SMTP server error"},
        {"no PIPELINING: one command a write, as ever", "250-mx.example\r\n250 8BITMIME\r\n", {"a@x"},
         {"250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 queued\r\n", "221 bye\r\n"}, true,
         {"MAIL From: <me@example.org>\r\n", Rcpt("a@x"), "DATA\r\n", kData, "QUIT\r\n"}, true, "OK"},
    };
}
// clang-format on

// Every write of the client after `skip` bytes, cut where the writes were: the record keeps the bytes
// only, so the case's writes are checked as one text and each write must begin where a case write does.
TEST(SmtpPipelining, WritesTheEnvelopeAndTheEndOfSessionInGroups) {
    for (const WriteCase& c : WriteCases()) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
            std::vector<std::string> replies{kGreeting, c.ehlo};
            replies.insert(replies.end(), c.replies.begin(), c.replies.end());
            auto transport = std::make_unique<ScriptedTransport>(replies, piece);
            const auto log = transport->Log();
            SmtpClient client("mx.example", 465, std::move(transport));
            client.SetTls(TlsMode::Implicit);
            client.SetTimeout(std::chrono::milliseconds(200));
            ASSERT_TRUE(client.Connect()) << c.name << ": " << client.GetLastFailureDetail();
            const std::size_t before = log->written.size();
            const std::size_t writesBefore = static_cast<std::size_t>(
                std::count(log->operations.begin(), log->operations.end(), ScriptedTransport::Op::Write));
            FixedMessage message(c.to);
            if (c.endSession) client.EndSessionAfterNextMessage();
            EXPECT_EQ(client.SendMessage(&message), c.sent) << c.name << " / " << piece;
            EXPECT_EQ(client.GetLastErrorText(), c.lastError) << c.name << " / " << piece;
            EXPECT_TRUE(client.Disconnect()) << c.name << " / " << piece << ": " << client.GetLastFailureDetail();

            std::string expected;
            for (const std::string& w : c.writes) expected += w;
            EXPECT_EQ(log->written.substr(before), expected) << c.name << " / " << piece;
            const auto writes = static_cast<std::size_t>(
                std::count(log->operations.begin(), log->operations.end(), ScriptedTransport::Op::Write));
            EXPECT_EQ(writes - writesBefore, c.writes.size()) << c.name << " / " << piece;
        }
    }
}

TEST(SmtpPipelining, TooLargeForTheServerSaysBothSizes) {
    auto transport = std::make_unique<ScriptedTransport>(
        std::vector<std::string>{kGreeting, "250-mx.example\r\n250-PIPELINING\r\n250 SIZE 20\r\n", "221 bye\r\n"}, 64);
    SmtpClient client("mx.example", 465, std::move(transport));
    client.SetTls(TlsMode::Implicit);
    ASSERT_TRUE(client.Connect());
    FixedMessage message({"a@x"});
    EXPECT_FALSE(client.SendMessage(&message));
    EXPECT_EQ(client.GetLastFailure(), SmtpFailure::MessageTooLarge);
    EXPECT_EQ(client.GetLastFailureDetail(),
              "the message is " + std::to_string(kDataSize) + " bytes; the server takes at most 20");
    EXPECT_TRUE(client.GetRecipientReplies().empty());
}

// The trace shows each pipelined command on a line of its own, as if it had been written alone.
TEST(SmtpPipelining, TraceHasOneLinePerCommand) {
    auto transport = std::make_unique<ScriptedTransport>(
        std::vector<std::string>{kGreeting, kEhloPipelining, "250 ok\r\n250 ok\r\n354 go\r\n",
                                 "250 queued\r\n221 bye\r\n"},
        7);
    SmtpClient client("mx.example", 465, std::move(transport));
    client.SetTls(TlsMode::Implicit);
    std::vector<std::string> sent;
    client.SetTrace([&](TraceEvent event, std::string_view line) {
        if (event == TraceEvent::Sent) sent.emplace_back(line);
    });
    ASSERT_TRUE(client.Connect());
    FixedMessage message({"a@x"});
    client.EndSessionAfterNextMessage();
    EXPECT_TRUE(client.SendMessage(&message));
    EXPECT_TRUE(client.Disconnect());
    const std::vector<std::string> expected{"EHLO " + LocalHostName(),
                                            "MAIL From: <me@example.org>",
                                            "RCPT TO: <a@x>",
                                            "DATA",
                                            "<message data: " + std::to_string(kDataSize) + " bytes>",
                                            ".",
                                            "QUIT"};
    EXPECT_EQ(sent, expected);
}

// ---- the same server with and without PIPELINING -------------------------------------------------------

// A server that answers each command as it arrives, however the client groups them, and hands its replies
// out in pieces of `piece` bytes. What it answers is fixed per command kind, with a reply per recipient;
// after a refused MAIL it refuses the rest as a real server does.
class ModelServer final : public Transport {
public:
    struct Script {
        bool pipelining;
        std::string mail;                // reply to MAIL
        std::vector<std::string> rcpts;  // reply to each RCPT, in order
        std::string data;                // reply to DATA when some recipient was accepted
        bool dataDespiteNone;            // 354 to DATA even when no recipient was accepted
        std::string dataEnd;             // reply to the end of data
    };
    // What the server saw, kept for the test after the client (which owns the transport) is gone.
    struct Seen {
        std::string received;            // every byte the client wrote
        bool dataBeforeGoAhead = false;  // the client wrote while the reply to DATA was still unread
    };
    ModelServer(Script script, std::size_t piece, std::shared_ptr<Seen> seen,
                std::chrono::milliseconds late = std::chrono::milliseconds(0))
        : script_(std::move(script)), piece_(piece), seen_(std::move(seen)), late_(late) {}

    OpenResult Open(std::string_view, int, std::chrono::milliseconds) override {
        open_ = true;
        out_ = kGreeting;
        return {OpenStatus::Connected, {}};
    }
    TlsResult StartTls(std::string_view, const TlsContext&, std::chrono::milliseconds) override {
        return {TlsStatus::Ok, {}, {"TLSv1.3", "TLS_AES_128_GCM_SHA256", "CN=mx.example", "AB", {}}};
    }
    IoResult ReadSome(std::span<char> buffer, std::chrono::milliseconds timeout) override {
        if (out_.empty()) return {IoStatus::TimedOut, 0, 0};
        // A server that answers late: every piece of a reply keeps the client waiting a while.
        if (late_.count() > 0) {
            if (late_ >= timeout) return {IoStatus::TimedOut, 0, 0};
            std::this_thread::sleep_for(late_);
        }
        const std::size_t n = std::min({buffer.size(), piece_, out_.size()});
        std::copy_n(out_.data(), n, buffer.data());
        out_.erase(0, n);
        return {IoStatus::Ok, n, 0};
    }
    IoResult WriteAll(std::string_view data, std::chrono::milliseconds) override {
        // Message data may only follow the 354 once the client has read it (RFC 2920 section 3.1).
        if (inData_ && !out_.empty()) seen_->dataBeforeGoAhead = true;
        seen_->received += data;
        in_ += data;
        for (;;) {
            if (inData_) {
                const std::size_t end = in_.find("\r\n.\r\n");
                const bool bare = in_.rfind(".\r\n", 0) == 0;  // end of data with no data at all
                if (!bare && end == std::string::npos) break;
                in_.erase(0, bare ? 3 : end + 5);
                inData_ = false;
                out_ += bare ? "554 5.5.1 no message\r\n" : script_.dataEnd;
                continue;
            }
            const std::size_t end = in_.find("\r\n");
            if (end == std::string::npos) break;
            const std::string line = in_.substr(0, end);
            in_.erase(0, end + 2);
            Answer(line);
        }
        return {IoStatus::Ok, data.size(), 0};
    }
    void Close() noexcept override { open_ = false; }
    bool IsOpen() const noexcept override { return open_; }
    void Cancel() noexcept override {}
    void ResetCancel() noexcept override {}

private:
    void Answer(const std::string& line) {
        const std::string verb = line.substr(0, 4);
        if (verb == "EHLO") {
            out_ += script_.pipelining ? "250-mx.example\r\n250-PIPELINING\r\n250 SIZE\r\n"
                                       : "250-mx.example\r\n250 SIZE\r\n";
        } else if (verb == "MAIL") {
            mailOk_ = script_.mail[0] == '2';
            out_ += script_.mail;
        } else if (verb == "RCPT") {
            const std::string reply = !mailOk_ ? "503 5.5.1 MAIL first\r\n" : script_.rcpts.at(rcpt_);
            ++rcpt_;
            accepted_ = accepted_ || reply[0] == '2';
            out_ += reply;
        } else if (verb == "DATA") {
            const std::string reply = !mailOk_                                 ? "503 5.5.1 MAIL first\r\n"
                                      : (accepted_ || script_.dataDespiteNone) ? script_.data
                                                                               : "554 5.5.1 no valid recipients\r\n";
            inData_ = reply.rfind("354", 0) == 0;
            out_ += reply;
        } else if (verb == "QUIT") {
            out_ += "221 bye\r\n";
        } else {
            out_ += "500 what\r\n";
        }
    }

    Script script_;
    std::size_t piece_;
    std::shared_ptr<Seen> seen_;
    std::chrono::milliseconds late_;
    bool open_ = false;
    std::string in_;
    std::string out_;
    bool inData_ = false;
    bool mailOk_ = false;
    bool accepted_ = false;
    std::size_t rcpt_ = 0;
};

struct Outcome {
    bool sent = false;
    std::string lastError;
    SmtpFailure failure = SmtpFailure::None;
    std::string detail;
    int code = 0;
    std::string replyText;
    std::vector<RecipientReply> recipients;
    bool disconnected = false;
    bool messageReachedServer = false;
    bool dataBeforeGoAhead = false;
};

Outcome RunSession(const ModelServer::Script& script, std::size_t piece,
                   std::chrono::milliseconds late = std::chrono::milliseconds(0)) {
    auto seen = std::make_shared<ModelServer::Seen>();
    SmtpClient client("mx.example", 465, std::make_unique<ModelServer>(script, piece, seen, late));
    client.SetTls(TlsMode::Implicit);
    client.SetTimeout(std::chrono::milliseconds(2000));
    Outcome outcome;
    if (!client.Connect()) return outcome;
    std::vector<std::string> to;
    for (std::size_t i = 0; i < script.rcpts.size(); ++i) to.push_back("r" + std::to_string(i) + "@x");
    FixedMessage message(to);
    client.EndSessionAfterNextMessage();
    outcome.sent = client.SendMessage(&message);
    outcome.lastError = client.GetLastErrorText();
    outcome.failure = client.GetLastFailure();
    outcome.detail = client.GetLastFailureDetail();
    outcome.code = client.GetLastReplyCode();
    outcome.replyText = client.GetLastReplyText();
    outcome.recipients = client.GetRecipientReplies();
    outcome.disconnected = client.Disconnect();
    outcome.messageReachedServer = seen->received.find("Hello.") != std::string::npos;
    outcome.dataBeforeGoAhead = seen->dataBeforeGoAhead;
    return outcome;
}

std::string Describe(const Outcome& o) {
    std::string text = (o.sent ? "sent; " : "not sent; ") + o.lastError + "; " + o.detail + "; " +
                       std::to_string(o.code) + " " + o.replyText + "; recipients";
    for (const RecipientReply& r : o.recipients) {
        text += " " + r.address + (r.accepted ? " accepted " : " refused ") + std::to_string(r.code) + " " + r.text;
    }
    text += o.disconnected ? "; QUIT ok" : "; QUIT failed";
    text += o.messageReachedServer ? "; data sent" : "; no data";
    if (o.dataBeforeGoAhead) text += "; DATA BEFORE ITS 354 WAS READ";
    return text;
}

// Every mix of accepted (250, 251, 252) and refused (450, 550) recipients, with MAIL, DATA and the end of
// data each accepted or refused, and replies handed out whole or a byte at a time: the client must end
// every session exactly as it does without pipelining.
TEST(SmtpPipelining, EveryOutcomeIsTheOneWithoutPipelining) {
    const std::vector<std::string> rcptReplies{"250 ok\r\n", "251 forwarded\r\n", "252 will try\r\n",
                                               "450 4.2.0 greylisted\r\n", "550 5.1.1 unknown\r\n"};
    for (const char* mail : {"250 ok\r\n", "451 4.3.0 later\r\n", "550 5.7.1 no\r\n"}) {
        for (std::size_t mix = 0; mix < 125; ++mix) {
            std::vector<std::string> rcpts;
            for (std::size_t k = 0, m = mix; k < 3; ++k, m /= 5) rcpts.push_back(rcptReplies[m % 5]);
            for (const char* data : {"354 go\r\n", "503 5.5.1 no\r\n"}) {
                for (const char* dataEnd : {"250 queued\r\n", "554 5.7.1 spam\r\n"}) {
                    for (const bool despite : {false, true}) {
                        for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
                            ModelServer::Script script{false, mail, rcpts, data, despite, dataEnd};
                            const Outcome plain = RunSession(script, piece);
                            script.pipelining = true;
                            const Outcome pipelined = RunSession(script, piece);
                            ASSERT_EQ(Describe(pipelined), Describe(plain));
                        }
                    }
                }
            }
        }
    }
}

// A server that offers PIPELINING but is slow with every piece of its replies is waited for; nothing goes
// ahead of the 354.
TEST(SmtpPipelining, AServerThatAnswersLateIsWaitedFor) {
    const ModelServer::Script script{true,         "250 ok\r\n", {"250 ok\r\n", "550 no\r\n"},
                                     "354 go\r\n", false,        "250 queued\r\n"};
    const Outcome late = RunSession(script, 16, std::chrono::milliseconds(15));
    EXPECT_TRUE(late.sent) << Describe(late);
    EXPECT_FALSE(late.dataBeforeGoAhead);
    EXPECT_EQ(Describe(late), Describe(RunSession(script, 16)));
}

// ---- SIZE ----------------------------------------------------------------------------------------------

// The end of data and the size: "." CR LF alone after data that ends its last line, or is empty; CR LF "."
// CR LF after data whose last line is open. SIZE is every byte before the final "." CR LF.
TEST(MessageSize, DataSizeIsWhatGoesOnTheWireBeforeTheFinalDot) {
    struct Case {
        std::string header;
        std::string body;
        std::string end;
    };
    const std::vector<Case> cases{
        {"", "", ".\r\n"},
        {"H: v\r\n\r\n", "", ".\r\n"},
        {"H: v\r\n\r\n", "a", "\r\n.\r\n"},
        {"H: v", "", "\r\n.\r\n"},
        {"H: v\r", "", ".\r\n"},
        {"", "a\r\nb\r\n", ".\r\n"},
        {"", ".\r\n", ".\r\n"},
        {"", "..\r\n.\r\n", ".\r\n"},
        {"", "x\ry", "\r\n.\r\n"},
        {"", "x\ny\n", ".\r\n"},
        {"", "\r\n.", "\r\n.\r\n"},
        {"", ".a\r\n.b", "\r\n.\r\n"},
        {"", "\r", ".\r\n"},
        {"", "\r\r\n", ".\r\n"},
        {"", "\n\r", ".\r\n"},
        {"H: v\r\n", "line\r\n.\r\n.\r\nend\r\n", ".\r\n"},
        {"H: v\r\n", "line\r\n.\r\n.\r\nend", "\r\n.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("header \"" + c.header + "\" body \"" + c.body + "\"");
        EXPECT_EQ(EndOfData(c.header, c.body), c.end);
        const std::string wire = EscapeData(c.header) + EscapeData(c.body) + c.end;
        EXPECT_EQ(DataSize(c.header, c.body), wire.size() - 3);
    }
}

TEST(MessageSize, AnnouncedLimit) {
    struct Case {
        const char* sizeLine;  // after the greeting line "250-mx"
        std::optional<std::uint64_t> limit;
    };
    const Case cases[] = {
        {"250 SIZE 10240000", 10240000},
        {"250 size 52", 52},
        {"250 SIZE", std::nullopt},
        {"250 SIZE 0", std::nullopt},
        {"250 SIZE ten", std::nullopt},
        {"250 SIZE -5", std::nullopt},
        {"250 SIZE 18446744073709551615", 18446744073709551615u},
        {"250 SIZE 18446744073709551616", std::nullopt},
        {"250 PIPELINING", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnnouncedSizeLimit(EhloExtensions::Parse(SmtpReply::FromLines({"250-mx", c.sizeLine}))), c.limit)
            << c.sizeLine;
    }
}

}  // namespace
}  // namespace postrix
