// Sending one message: the mail transaction on the wire, refusals, envelope checks, dot handling, and a
// server that breaks off at every step of the session.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "postrix/mail/mailmessage.h"
#include "postrix/mail/mimemessage.h"
#include "postrix/smtp/client.h"
#include "postrix/smtp/data.h"
#include "postrix/smtp/heloname.h"
#include "postrix/sys/hostname.h"
#include "support/assertioncapture.h"
#include "support/fakesmtpserver.h"

namespace postrix {
namespace {

using namespace std::chrono_literals;
using testing::FakeSmtpServer;

constexpr auto kWait = 2000ms;

std::string Helo() { return "HELO " + ChooseHeloName(FullyQualifiedHostName(), "127.0.0.1", LocalHostName()) + "\r\n"; }

MailMessage Message(std::string body = "Hello.\r\n") {
    MailMessage message;
    message.sender = "alice@example.org";
    message.subject = "Test";
    message.AppendRecipient("bob@example.org", "", RecipientKind::To);
    message.bodyText = std::move(body);
    return message;
}

// Happy paths get waits that no loaded machine runs out of; the cases that wait a silence out use kWait.
std::unique_ptr<SmtpClient> ConnectedClient(FakeSmtpServer& server, std::chrono::milliseconds wait = 20s) {
    server.Start();
    auto client = std::make_unique<SmtpClient>("127.0.0.1", server.Port());
    client->SetTimeout(wait);
    EXPECT_TRUE(client->Connect()) << client->GetLastFailureDetail();
    return client;
}

TEST(SmtpTransmission, WireCarriesTheEnvelopeAndTheEscapedData) {
    FakeSmtpServer server;
    server.HappySession();
    auto client = ConnectedClient(server);
    // Lone-dot lines, dot-led lines, a bare LF dot line that could end the data early on some servers.
    MailMessage message = Message(".\r\nline\r\n.\r\n.\r\n.leading dot\r\nsmuggle\n.\nQUIT\r\n");
    ASSERT_TRUE(client->SendMessage(&message)) << client->GetLastErrorText();
    EXPECT_TRUE(client->Disconnect());
    EXPECT_TRUE(server.WaitForClientClose());
    const std::string expectedData =
        message.headerText + "..\r\nline\r\n..\r\n..\r\n..leading dot\r\nsmuggle\r\n..\r\nQUIT\r\n" + ".\r\n";
    EXPECT_EQ(server.Received(), Helo() + "MAIL From: <alice@example.org>\r\nRCPT TO: <bob@example.org>\r\nDATA\r\n" +
                                     expectedData + "QUIT\r\n");
    EXPECT_EQ(message.bodyText, ".\r\nline\r\n.\r\n.\r\n.leading dot\r\nsmuggle\n.\nQUIT\r\n");
    EXPECT_EQ(client->GetLastErrorText(), "OK");
    EXPECT_EQ(client->GetLastReplyCode(), 221);
}

TEST(SmtpTransmission, LargeBodyGoesOutIntactAcrossWrites) {
    // Several chunks of the sender, with line starts, dots and CR LF pairs falling on every kind of boundary.
    std::string body;
    for (int i = 0; body.size() < 3 * 1024 * 1024; ++i) {
        body += (i % 7 == 0) ? "." : "";
        body += std::string(static_cast<std::size_t>(i % 97), 'a' + static_cast<char>(i % 26));
        body += (i % 5 == 0) ? "\n" : "\r\n";
    }
    body += "\r\n";
    FakeSmtpServer server;
    server.HappySession();
    auto client = ConnectedClient(server);
    MailMessage message = Message(body);
    ASSERT_TRUE(client->SendMessage(&message)) << client->GetLastErrorText();
    EXPECT_TRUE(client->Disconnect());
    EXPECT_TRUE(server.WaitForClientClose());
    const std::string received = server.Received();
    const std::string data = message.headerText + EscapeData(body) + ".\r\n";
    const std::size_t start = received.find("DATA\r\n") + 6;
    EXPECT_TRUE(received.compare(start, data.size(), data) == 0) << "data differs";
    EXPECT_EQ(received.size(), start + data.size() + 6);
}

TEST(SmtpTransmission, RecipientsInListOrderBccIncluded) {
    FakeSmtpServer server;
    server.HappySession(4);
    auto client = ConnectedClient(server);
    MailMessage message = Message();
    message.AppendRecipient("b@x", "", RecipientKind::To);
    message.AppendRecipient("c@x", "Carl", RecipientKind::Cc);
    message.AppendRecipient("d@x", "", RecipientKind::Bcc);
    ASSERT_TRUE(client->SendMessage(&message));
    const std::string received = server.Received();
    EXPECT_NE(received.find("MAIL From: <alice@example.org>\r\nRCPT TO: <bob@example.org>\r\nRCPT TO: <b@x>\r\n"
                            "RCPT TO: <c@x>\r\nRCPT TO: <d@x>\r\nDATA\r\n"),
              std::string::npos)
        << received;
}

// How the answers to RCPT decide the message: 250, 251 and 252 accept; a refusal does not stop the others;
// with none accepted there is no DATA and the first refusal is the failure.
struct RcptCase {
    const char* name;
    std::vector<std::string> replies;  // to bob (To), carol (Cc), dan (Bcc)
    bool sent;
    std::string lastError;
    std::vector<bool> accepted;
};

class RcptOutcome : public ::testing::TestWithParam<RcptCase> {};

TEST_P(RcptOutcome, DecidesTheMessage) {
    const RcptCase& c = GetParam();
    FakeSmtpServer server;
    server.Send("220 hi\r\n").AwaitLine().Send("250 hello\r\n").AwaitLine().Send("250 ok\r\n");
    for (const std::string& reply : c.replies) server.AwaitLine().Send(reply + "\r\n");
    if (c.sent) server.AwaitLine().Send("354 go\r\n").AwaitData().Send("250 queued\r\n");
    server.AwaitLine().Send("221 bye\r\n");
    auto client = ConnectedClient(server);
    MailMessage message = Message();
    message.AppendRecipient("carol@example.org", "", RecipientKind::Cc);
    message.AppendRecipient("dan@example.org", "", RecipientKind::Bcc);
    EXPECT_EQ(client->SendMessage(&message), c.sent);
    EXPECT_EQ(client->GetLastErrorText(), c.lastError);
    const auto& replies = client->GetRecipientReplies();
    ASSERT_EQ(replies.size(), c.replies.size());
    const char* const addresses[] = {"bob@example.org", "carol@example.org", "dan@example.org"};
    for (std::size_t i = 0; i < replies.size(); ++i) {
        EXPECT_EQ(replies[i].address, addresses[i]);
        EXPECT_EQ(replies[i].accepted, c.accepted[i]) << i;
        EXPECT_EQ(replies[i].text, c.replies[i]);
        EXPECT_EQ(replies[i].code, std::stoi(c.replies[i].substr(0, 3)));
    }
    if (!c.sent) {
        EXPECT_EQ(client->GetLastFailure(), SmtpFailure::Reply);
        EXPECT_EQ(client->GetLastReplyCode(), std::stoi(c.replies[0].substr(0, 3)));
        EXPECT_EQ(client->GetLastReplyText(), c.replies[0]);
    }
    EXPECT_TRUE(client->Disconnect());
    EXPECT_TRUE(server.WaitForClientClose());
    EXPECT_EQ(server.Received().find("DATA\r\n") != std::string::npos, c.sent) << server.Received();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    SmtpTransmission, RcptOutcome,
    ::testing::Values(
        RcptCase{"AllThreeSuccessCodes", {"250 ok", "251 will forward", "252 cannot verify"}, true, "OK",
                 {true, true, true}},
        RcptCase{"SomeRefused", {"550 5.1.1 no such user", "250 ok", "450 4.2.0 later"}, true,
                 "450:SMTP server error", {false, true, false}},
        RcptCase{"OnlyAForwardAccepted", {"550 no", "551 moved", "251 will forward"}, true, "551:SMTP server error",
                 {false, false, true}},
        RcptCase{"AllRefusedFirstRefusalWins", {"550 5.1.1 nobody", "450 4.2.0 greylisted", "553 bad"}, false,
                 "550:SMTP server error", {false, false, false}},
        RcptCase{"AllRefusedForNow", {"451 4.3.0 later", "550 no", "550 no"}, false, "451:SMTP server error",
                 {false, false, false}},
        RcptCase{"OtherSuccessLikeCodesAreNotAcceptance", {"253 odd", "200 odd", "354 odd"}, false,
                 "253:SMTP server error", {false, false, false}}),
    [](const auto& p) { return std::string(p.param.name); });

// A refusal that ends the message: what the server said, what it received, and the client still connected.
struct RefusalCase {
    const char* name;
    std::function<void(FakeSmtpServer&)> script;  // after greeting and HELO
    std::string lastError;
    int code;
    std::string lastCommand;  // the last thing the server received before QUIT
};
// clang-format on

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, EndsTheMessageButNotTheSession) {
    const RefusalCase& c = GetParam();
    FakeSmtpServer server;
    server.Send("220 hi\r\n").AwaitLine().Send("250 hello\r\n");
    c.script(server);
    server.AwaitLine().Send("221 bye\r\n");
    auto client = ConnectedClient(server);
    MailMessage message = Message();
    EXPECT_FALSE(client->SendMessage(&message));
    EXPECT_EQ(client->GetLastErrorText(), c.lastError);
    EXPECT_EQ(client->GetLastFailure(), SmtpFailure::Reply);
    EXPECT_EQ(client->GetLastReplyCode(), c.code);
    EXPECT_TRUE(client->IsConnected());
    EXPECT_TRUE(client->Disconnect()) << client->GetLastErrorText();
    const std::string received = server.Received();
    const std::string tail = c.lastCommand + "QUIT\r\n";
    ASSERT_GE(received.size(), tail.size());
    EXPECT_EQ(received.substr(received.size() - tail.size()), tail);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    SmtpTransmission, Refusal,
    ::testing::Values(
        RefusalCase{"Mail550", [](auto& s) { s.AwaitLine().Send("550 sender refused\r\n"); },
                    "550:SMTP server error", 550, "MAIL From: <alice@example.org>\r\n"},
        // DATA would only be refused for want of recipients, hiding why; the refusal itself is the failure.
        RefusalCase{"OnlyRecipientRefusedNoData",
                    [](auto& s) { s.AwaitLine().Send("250 ok\r\n").AwaitLine().Send("550 5.1.1 no\r\n"); },
                    "550:SMTP server error", 550, "RCPT TO: <bob@example.org>\r\n"},
        RefusalCase{"EndOfData554",
                    [](auto& s) {
                        s.AwaitLine().Send("250 ok\r\n").AwaitLine().Send("250 ok\r\n");
                        s.AwaitLine().Send("354 go\r\n").AwaitData().Send("554 5.7.1 spam\r\n");
                    },
                    "554:SMTP server error", 554, "\r\n.\r\n"},
        RefusalCase{"EndOfData452MultiLine",
                    [](auto& s) {
                        s.AwaitLine().Send("250 ok\r\n").AwaitLine().Send("250 ok\r\n");
                        s.AwaitLine().Send("354 go\r\n").AwaitData().Send("452-4.3.1 full\r\n452 try later\r\n");
                    },
                    "452:SMTP server error", 452, "\r\n.\r\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SmtpTransmission, ServerThatExplainsBeforeClosingMidData) {
    FakeSmtpServer server;
    server.Send("220 hi\r\n").AwaitLine().Send("250 hello\r\n").AwaitLine().Send("250 ok\r\n");
    server.AwaitLine().Send("250 ok\r\n").AwaitLine().Send("354 go\r\n");
    server.Send("421 4.3.0 shutting down\r\n").Close();
    auto client = ConnectedClient(server);
    MailMessage message = Message();
    EXPECT_FALSE(client->SendMessage(&message));
    EXPECT_EQ(client->GetLastErrorText(), "421:SMTP server error");
    EXPECT_EQ(client->GetLastFailure(), SmtpFailure::Reply);
    EXPECT_EQ(client->GetLastReplyText(), "421 4.3.0 shutting down");
    EXPECT_FALSE(client->Disconnect());
}
// clang-format on

// Refusals by the client itself: nothing of the message may reach the server.
struct RefusedMessageCase {
    const char* name;
    std::function<void(MailMessage&)> spoil;
    std::string lastError;
};

class ClientRefusal : public ::testing::TestWithParam<RefusedMessageCase> {};

TEST_P(ClientRefusal, SendsNothing) {
    const RefusedMessageCase& c = GetParam();
    FakeSmtpServer server;
    server.Send("220 hi\r\n").AwaitLine().Send("250 hello\r\n").AwaitLine().Send("221 bye\r\n");
    auto client = ConnectedClient(server);
    MailMessage message = Message();
    c.spoil(message);
    EXPECT_FALSE(client->SendMessage(&message));
    EXPECT_EQ(client->GetLastErrorText(), c.lastError);
    EXPECT_EQ(client->GetLastFailure(), SmtpFailure::InvalidArgument);
    EXPECT_TRUE(client->IsConnected());
    EXPECT_TRUE(client->Disconnect());
    EXPECT_EQ(server.Received(), Helo() + "QUIT\r\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    SmtpTransmission, ClientRefusal,
    ::testing::Values(
        RefusedMessageCase{"NoToButCcAndBcc",
                           [](MailMessage& m) {
                               m.toList.clear();
                               m.AppendRecipient("c@x", "", RecipientKind::Cc);
                               m.AppendRecipient("d@x", "", RecipientKind::Bcc);
                           },
                           "No Recipients"},
        RefusedMessageCase{"SenderWithCrLf", [](MailMessage& m) { m.sender = "a@x>\r\nRCPT TO: <evil@x"; },
                           "Invalid address"},
        RefusedMessageCase{"SenderWithBareLf", [](MailMessage& m) { m.sender = "a@x\n"; }, "Invalid address"},
        RefusedMessageCase{"ToWithCr", [](MailMessage& m) { m.AppendRecipient("b@x\rDATA", "", RecipientKind::To); },
                           "Invalid address"},
        RefusedMessageCase{"CcWithLf", [](MailMessage& m) { m.AppendRecipient("c@x\n", "", RecipientKind::Cc); },
                           "Invalid address"},
        RefusedMessageCase{"BccWithCrLf",
                           [](MailMessage& m) { m.AppendRecipient("d@x\r\nQUIT", "", RecipientKind::Bcc); },
                           "Invalid address"},
        RefusedMessageCase{"NamedSenderWithLfInAddress",
                           [](MailMessage& m) { m.sender = "Ann <a@x\nRCPT TO: <evil@x>"; }, "Invalid address"},
        RefusedMessageCase{"ToWithRcptParameters",
                           [](MailMessage& m) {
                               m.AppendRecipient("b@x> NOTIFY=SUCCESS ORCPT=rfc822;spy@x", "", RecipientKind::To);
                           },
                           "Invalid address"},
        RefusedMessageCase{"CcWithBlank", [](MailMessage& m) { m.AppendRecipient("c @x", "", RecipientKind::Cc); },
                           "Invalid address"},
        RefusedMessageCase{"BccWithTab", [](MailMessage& m) { m.AppendRecipient("d\t@x", "", RecipientKind::Bcc); },
                           "Invalid address"},
        RefusedMessageCase{"ToOverPathLength",
                           [](MailMessage& m) { m.AppendRecipient(std::string(252, 'b') + "@xy", "", RecipientKind::To); },
                           "Invalid address"},
        RefusedMessageCase{"SenderWithAngleBracketInAddress", [](MailMessage& m) { m.sender = "a<b@x"; },
                           "Invalid address"},
        RefusedMessageCase{"SubjectWithCrLf",
                           [](MailMessage& m) { m.subject = "Hi\r\nBcc: evil@example.com"; }, "Invalid header"},
        RefusedMessageCase{"SubjectWithBareLf", [](MailMessage& m) { m.subject = "Hi\nX: y"; }, "Invalid header"},
        RefusedMessageCase{"SenderDisplayNameWithCr",
                           [](MailMessage& m) { m.sender = "Ann\rX: y <a@x>"; }, "Invalid header"},
        RefusedMessageCase{"ToDisplayNameWithLf",
                           [](MailMessage& m) { m.AppendRecipient("b@x", "Bo\nBcc: e@x ", RecipientKind::To); },
                           "Invalid header"},
        RefusedMessageCase{"CcDisplayNameWithCr",
                           [](MailMessage& m) { m.AppendRecipient("c@x", "Cy\r", RecipientKind::Cc); },
                           "Invalid header"},
        RefusedMessageCase{"MailerWithCrLf", [](MailMessage& m) { m.mailer = "x\r\nBcc: e@x"; }, "Invalid header"},
        RefusedMessageCase{"ExtraFieldWithLf",
                           [](MailMessage& m) { m.extraFields.push_back("Reply-To: a@x\nBcc: e@x"); },
                           "Invalid header"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SmtpTransmission, NotConnectedComposesNothing) {
    SmtpClient client("127.0.0.1", 25);
    MailMessage message = Message();
    EXPECT_FALSE(client.SendMessage(&message));
    EXPECT_EQ(client.GetLastErrorText(), "Must be connected");
    EXPECT_EQ(client.GetLastFailure(), SmtpFailure::InvalidArgument);
    EXPECT_EQ(message.headerText, "");
}
// clang-format on

TEST(SmtpTransmission, NullMessageIsReported) {
    testing::AssertionCapture capture;
    SmtpClient client("127.0.0.1", 25);
    EXPECT_FALSE(client.SendMessage(nullptr));
    EXPECT_EQ(capture.Files(), std::vector<std::string>{"smtp/client"});
    EXPECT_EQ(client.GetLastErrorText(), "OK");
}

TEST(SmtpTransmission, EmptySenderGivesEmptyBrackets) {
    FakeSmtpServer server;
    server.HappySession();
    auto client = ConnectedClient(server);
    MailMessage message = Message();
    message.sender.clear();
    EXPECT_TRUE(client->SendMessage(&message));
    EXPECT_NE(server.Received().find("\r\nMAIL From: <>\r\nRCPT TO: <bob@example.org>\r\n"), std::string::npos);
}

// The values the library writes as they are, and texts with a control character: with CR LF in one the
// wire would carry a header line or a MIME part of the caller's choosing.
TEST(SmtpTransmission, HeaderValuesWithControlCharactersAreRefused) {
    struct Case {
        std::function<void(MimeMessage&)> spoil;
        std::string detail;
    };
    const std::string injected = "\r\nX-Injected: 1";
    const Case cases[] = {
        {[&](MimeMessage& m) { m.messageId = "<a@example.org>" + injected; }, "the message id"},
        {[&](MimeMessage& m) { m.charset = "utf-8" + injected; }, "the charset"},
        {[](MimeMessage& m) { m.charset = "utf\t8"; }, "the charset"},
        {[&](MimeMessage& m) { m.boundary = "b" + injected; }, "the boundary"},
        {[&](MimeMessage& m) { m.contentType = "multipart/mixed" + injected; }, "the content type"},
        {[&](MimeMessage& m) {
             m.parts.push_back({0, TextPlain, "; format=flowed" + injected, false, "Hi"});
         },
         "the parameters of a part"},
        {[](MimeMessage& m) { m.subject = "Hi \x1B[2J"; }, "the subject"},
        {[](MimeMessage& m) { m.mailer = std::string("x\0y", 3); }, "the mailer name"},
        {[](MimeMessage& m) { m.AppendRecipient("c@x", "C\x7F", RecipientKind::Cc); },
         "a display name of a Cc recipient"},
    };
    for (const Case& c : cases) {
        FakeSmtpServer server;
        server.Send("220 hi\r\n").AwaitLine().Send("250 hello\r\n").AwaitLine().Send("221 bye\r\n");
        auto client = ConnectedClient(server);
        MimeMessage message;
        message.sender = "alice@example.org";
        message.subject = "Test";
        message.AppendRecipient("bob@example.org", "", RecipientKind::To);
        c.spoil(message);
        EXPECT_FALSE(client->SendMessage(&message)) << c.detail;
        EXPECT_EQ(client->GetLastErrorText(), "Invalid header") << c.detail;
        EXPECT_EQ(client->GetLastFailureDetail(), c.detail + " holds a control character");
        EXPECT_TRUE(client->Disconnect());
        EXPECT_EQ(server.Received(), Helo() + "QUIT\r\n") << c.detail;
    }
    // Tab is folding white space: a subject may hold one.
    FakeSmtpServer server;
    server.HappySession();
    auto client = ConnectedClient(server);
    MimeMessage message;
    message.sender = "alice@example.org";
    message.subject = "a\tb";
    message.AppendRecipient("bob@example.org", "", RecipientKind::To);
    EXPECT_TRUE(client->SendMessage(&message)) << client->GetLastFailureDetail();
}

// A header that breaks the rules (a line break in a field) must not be able to end the data early.
TEST(SmtpTransmission, MalformedHeaderCannotEndTheData) {
    // Header values with line breaks are refused; a derived message that writes such a line itself still
    // cannot end the data early.
    struct OddMessage : MailMessage {
        void BuildHeader() override { AppendHeaderLine("Subject: hi\n.\nMAIL FROM:<x>"); }
    };
    FakeSmtpServer server;
    server.HappySession();
    auto client = ConnectedClient(server);
    OddMessage message;
    message.sender = "alice@example.org";
    message.AppendRecipient("bob@example.org", "", RecipientKind::To);
    ASSERT_TRUE(client->SendMessage(&message));
    EXPECT_TRUE(client->Disconnect());
    const std::string received = server.Received();
    EXPECT_EQ(received.find("\r\n.\r\nMAIL"), std::string::npos);
    EXPECT_NE(received.find("Subject: hi\r\n..\r\nMAIL FROM:<x>\r\n"), std::string::npos) << received;
}

// ---- a server that breaks off at any step ----

enum class Step { Greeting, Helo, Mail, Rcpt, Data, MidData, DataEnd, Quit };
enum class Action { Close, Reset, Silent, Garbage, EndlessLine };

const char* StepName(Step s) {
    static const char* const names[] = {"Greeting", "Helo", "Mail", "Rcpt", "Data", "MidData", "DataEnd", "Quit"};
    return names[static_cast<int>(s)];
}
const char* ActionName(Action a) {
    static const char* const names[] = {"Close", "Reset", "Silent", "Garbage", "EndlessLine"};
    return names[static_cast<int>(a)];
}

class BreakOff : public ::testing::TestWithParam<std::tuple<Step, Action>> {};

TEST_P(BreakOff, FailsCleanlyAndReleasesTheConnection) {
    const auto [step, action] = GetParam();
    FakeSmtpServer server;
    // Every step before the one that breaks goes as usual.
    const char* const replies[] = {"220 hi\r\n", "250 hello\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n"};
    for (int i = 0; i < static_cast<int>(Step::MidData) && i < static_cast<int>(step); ++i) {
        if (i > 0) server.AwaitLine();
        server.Send(replies[i]);
    }
    if (step == Step::MidData) {
        server.AwaitBytes(64 * 1024);  // part of the data, while the client is still sending
    } else if (step == Step::DataEnd) {
        server.AwaitData();
    } else if (step == Step::Quit) {
        server.AwaitData().Send("250 queued\r\n").AwaitLine();
    } else if (step != Step::Greeting) {
        server.AwaitLine();
    }
    switch (action) {
    case Action::Close: server.Close(); break;
    case Action::Reset: server.Reset(); break;
    case Action::Silent: server.Silent(); break;
    case Action::Garbage: server.Send(std::string("\x7f\x01\xfe\x1b]0;owned\x07\0\r\n", 16)); break;
    case Action::EndlessLine: server.Send(std::string(100 * 1024, '9')); break;
    }
    server.Start();

    // What the first failing call must leave behind.
    std::string expectedError = step == Step::Greeting ? "Server didn't respond." : "Socket Error";
    SmtpFailure expectedKind = action == Action::Silent ? SmtpFailure::Timeout : SmtpFailure::ConnectionLost;
    if (action == Action::Garbage) {
        expectedKind = SmtpFailure::ProtocolViolation;
        switch (step) {
        case Step::Greeting: break;
        case Step::Data: expectedError = "0:SMTP server not ready for data"; break;
        case Step::Quit: expectedError = "0:SMTP server didn't terminate session"; break;
        // Garbage to the only RCPT refuses it: the message ends there, without DATA.
        default: expectedError = "0:SMTP server error"; break;
        }
    }
    SmtpClient client("127.0.0.1", server.Port());
    client.SetTimeout(kWait);
    auto check = [&](const char* call) {
        // A reset right after the accept can reach the client while its connect is still being completed;
        // then it is a failed connect, which is just as clean.
        if (step == Step::Greeting && action == Action::Reset &&
            client.GetLastErrorText() == "Unable to connect to server") {
            EXPECT_EQ(static_cast<int>(client.GetLastFailure()), static_cast<int>(SmtpFailure::Connect));
            return;
        }
        EXPECT_EQ(client.GetLastErrorText(), expectedError) << call << ": " << client.GetLastFailureDetail();
        EXPECT_EQ(static_cast<int>(client.GetLastFailure()), static_cast<int>(expectedKind))
            << call << ": " << client.GetLastFailureDetail();
        for (char ch : client.GetLastFailureDetail()) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << call;
    };
    // A body large enough that the client is still writing when the server breaks off mid-data.
    MailMessage message = Message(std::string(2 * 1024 * 1024, 'x') + "\r\n");
    bool sent = false;
    bool ended = false;
    const bool connected = client.Connect();
    if (!connected) {
        check("Connect");
    } else {
        sent = client.SendMessage(&message);
        if (!sent) check("SendMessage");
        ended = client.Disconnect();
        if (sent) check("Disconnect");
    }
    EXPECT_EQ(connected, step > Step::Helo);
    EXPECT_EQ(sent, step > Step::DataEnd);
    EXPECT_FALSE(ended);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(server.WaitForClientClose());
}

INSTANTIATE_TEST_SUITE_P(SmtpTransmission, BreakOff,
                         ::testing::Combine(::testing::Values(Step::Greeting, Step::Helo, Step::Mail, Step::Rcpt,
                                                              Step::Data, Step::MidData, Step::DataEnd, Step::Quit),
                                            ::testing::Values(Action::Close, Action::Reset, Action::Silent,
                                                              Action::Garbage, Action::EndlessLine)),
                         [](const auto& p) {
                             return std::string(StepName(std::get<0>(p.param))) + ActionName(std::get<1>(p.param));
                         });

}  // namespace
}  // namespace postrix
