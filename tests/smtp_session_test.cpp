// The SMTP session against a scripted server on loopback: connecting, the greeting, HELO, QUIT, the reply
// reader, the error texts and the state of the client after each outcome.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "postrix/net/tcpsocket.h"
#include "postrix/smtp/client.h"
#include "postrix/smtp/heloname.h"
#include "postrix/sys/hostname.h"
#include "support/assertioncapture.h"
#include "support/fakesmtpserver.h"

namespace postrix {
namespace {

using namespace std::chrono_literals;
using testing::FakeSmtpServer;

// Long enough for a loaded machine, short enough for the cases that wait it out.
constexpr auto kWait = 2000ms;

}  // namespace

// Every kind by name; a kind added without a name here fails the build (-Wswitch), and a value outside the
// enumeration is shown as the number it is.
void PrintTo(SmtpFailure failure, std::ostream* out) {
    // Each case returns, so only a value that matches no case reaches the numeric form below; for
    // example, a failure cast from 99 prints as SmtpFailure(99).
    switch (failure) {
    case SmtpFailure::None: *out << "None"; return;
    case SmtpFailure::InvalidArgument: *out << "InvalidArgument"; return;
    case SmtpFailure::Resources: *out << "Resources"; return;
    case SmtpFailure::NameResolution: *out << "NameResolution"; return;
    case SmtpFailure::NameLookupFailed: *out << "NameLookupFailed"; return;
    case SmtpFailure::Connect: *out << "Connect"; return;
    case SmtpFailure::Timeout: *out << "Timeout"; return;
    case SmtpFailure::ConnectionLost: *out << "ConnectionLost"; return;
    case SmtpFailure::Reply: *out << "Reply"; return;
    case SmtpFailure::MessageTooLarge: *out << "MessageTooLarge"; return;
    case SmtpFailure::NoSecureSession: *out << "NoSecureSession"; return;
    case SmtpFailure::NoAuthMechanism: *out << "NoAuthMechanism"; return;
    case SmtpFailure::AuthRefused: *out << "AuthRefused"; return;
    case SmtpFailure::NeedsSmtpUtf8: *out << "NeedsSmtpUtf8"; return;
    case SmtpFailure::BodyUnreadable: *out << "BodyUnreadable"; return;
    case SmtpFailure::SecretUnavailable: *out << "SecretUnavailable"; return;
    case SmtpFailure::ProtocolViolation: *out << "ProtocolViolation"; return;
    }
    *out << "SmtpFailure(" << static_cast<int>(failure) << ")";
}

namespace {

// A client on loopback without a name of its own says the address of its end.
std::string Helo() { return "HELO " + ChooseHeloName(FullyQualifiedHostName(), "127.0.0.1", LocalHostName()) + "\r\n"; }

// A session without a message: greeting, HELO, QUIT.
void ShortSession(FakeSmtpServer& server) {
    // Every test here builds the script before Start. Each AwaitLine holds back the next send
    // until one line from the client has arrived, so 250 answers HELO and 221 answers QUIT.
    server.Send("220 hi\r\n").AwaitLine().Send("250 hello\r\n").AwaitLine().Send("221 bye\r\n");
}

// The client talks to the fake server's port with a kWait timeout, so rows that wait out a silent
// server end within 2 s rather than after the client's default waits. The host defaults to the
// IPv4 loopback, and IPv6 cases pass their own host.
std::unique_ptr<SmtpClient> ClientFor(const FakeSmtpServer& server, const char* host = "127.0.0.1") {
    auto client = std::make_unique<SmtpClient>(host, server.Port());
    client->SetTimeout(kWait);
    return client;
}

// Connect returns true only after the greeting and the HELO reply, so the last reply it leaves
// behind is the 250, with its line end removed.
TEST(SmtpSession, ConnectAndDisconnect) {
    FakeSmtpServer server;
    ShortSession(server);
    server.Start();
    auto client = ClientFor(server);
    ASSERT_TRUE(client->Connect()) << client->GetLastFailureDetail();
    EXPECT_TRUE(client->IsConnected());
    EXPECT_EQ(client->GetLastReplyCode(), 250);
    EXPECT_EQ(client->GetLastReplyText(), "250 hello");
    EXPECT_TRUE(client->Disconnect());
    EXPECT_FALSE(client->IsConnected());
    EXPECT_TRUE(server.WaitForClientClose());
    // Received holds everything the client wrote: one HELO line, then QUIT.
    EXPECT_EQ(server.Received(), Helo() + "QUIT\r\n");
    EXPECT_EQ(client->GetLastErrorText(), "OK");
    EXPECT_EQ(client->GetLastFailure(), SmtpFailure::None);
}

// Checks the order in which the HELO name is chosen: a name set on the client wins, then the fully
// qualified host name, then an address literal of the client's own end.
TEST(SmtpSession, HeloNameIsTheSetOneElseQualifiedElseOurAddressLiteral) {
    struct Case {
        FakeSmtpServer::Family family;
        const char* host;
        std::string configured;
        std::string literal;  // of our end, on this loopback
    };
    const Case cases[] = {
        {FakeSmtpServer::Family::IPv4, "127.0.0.1", "", "[127.0.0.1]"},
        {FakeSmtpServer::Family::IPv6, "::1", "", "[IPv6:::1]"},
        {FakeSmtpServer::Family::IPv4, "127.0.0.1", "mail.example.net", ""},
    };
    // Each case gets a fresh server, because a server runs a single scripted session.
    for (const Case& c : cases) {
        FakeSmtpServer server(c.family);
        // Only an IPv6 case can be skipped here, since the IPv4 loopback listens on every machine
        // these tests assume.
        if (!server.Listening()) continue;  // no IPv6 on this machine
        ShortSession(server);
        server.Start();
        auto client = ClientFor(server, c.host);
        client->SetHeloName(c.configured);
        ASSERT_TRUE(client->Connect()) << client->GetLastFailureDetail();
        EXPECT_TRUE(client->Disconnect());
        const std::string fqdn = FullyQualifiedHostName();
        // For example, row three expects "mail.example.net" on any machine, while row two expects
        // "[IPv6:::1]" only where FullyQualifiedHostName comes back empty.
        const std::string expected = !c.configured.empty() ? c.configured : !fqdn.empty() ? fqdn : c.literal;
        EXPECT_EQ(server.Received(), "HELO " + expected + "\r\nQUIT\r\n") << c.host;
    }
}

// A session without TLS that always greets with EHLO: the extensions offered are kept; a 5xx to EHLO gets
// HELO; a 4xx to EHLO is a failure of its own, not a reason to try HELO.
TEST(SmtpSession, AlwaysEhloWithoutTlsFallsBackToHeloOnlyAfterARefusal) {
    // One row per kind of EHLO reply, with what the client must do next.
    struct Case {
        const char* ehloReply;
        bool heloFollows;
        bool connects;
        bool pipelining;  // offered, and known to the client afterwards
    };
    const Case cases[] = {
        {"250-hello\r\n250 PIPELINING\r\n", false, true, true},
        {"502 what\r\n", true, true, false},
        {"421 busy\r\n", false, false, false},
    };
    for (const Case& c : cases) {
        FakeSmtpServer server;
        // Every row answers the greeting and EHLO. HELO and QUIT are scripted only in the rows
        // where the client is expected to send them.
        server.Send("220 hi\r\n").AwaitLine().Send(c.ehloReply);
        if (c.heloFollows) server.AwaitLine().Send("250 hello\r\n");
        if (c.connects) server.AwaitLine().Send("221 bye\r\n");
        server.Start();
        auto client = ClientFor(server);
        client->SetHeloName("client.example");
        client->SetAlwaysEhlo(true);
        // In the 421 row, Connect fails outright: a 4xx to EHLO never leads to HELO.
        EXPECT_EQ(client->Connect(), c.connects) << c.ehloReply << client->GetLastFailureDetail();
        // Extensions come only from a 250 reply to EHLO. After a 502 and a HELO fallback, none are
        // known.
        EXPECT_EQ(client->GetExtensions().Has("PIPELINING"), c.pipelining) << c.ehloReply;
        // The result is ignored because in the 421 row no session is left, and Disconnect on an
        // unconnected client sends nothing.
        client->Disconnect();
        // The expected transcript is built from the same flags that chose the server's script, so
        // the two stay in step.
        std::string expected = "EHLO client.example\r\n";
        if (c.heloFollows) expected += "HELO client.example\r\n";
        if (c.connects) expected += "QUIT\r\n";
        EXPECT_EQ(server.Received(), expected) << c.ehloReply;
    }
}

// Both calls are no-ops when the state already matches: neither opens a connection nor writes a
// command.
TEST(SmtpSession, ConnectWhenConnectedAndDisconnectWhenNotSendNothing) {
    FakeSmtpServer server;
    ShortSession(server);
    server.Start();
    auto client = ClientFor(server);
    // This Disconnect comes before any Connect: it reports success without touching the network,
    // as Accepted confirms.
    EXPECT_TRUE(client->Disconnect());
    EXPECT_FALSE(server.Accepted());
    ASSERT_TRUE(client->Connect());
    // A second Connect while connected returns true and sends no second HELO; the transcript stays
    // at one HELO line.
    EXPECT_TRUE(client->Connect());
    EXPECT_EQ(server.Received(), Helo());
    EXPECT_TRUE(client->Disconnect());
    // A second Disconnect adds no second QUIT.
    EXPECT_TRUE(client->Disconnect());
    EXPECT_EQ(server.Received(), Helo() + "QUIT\r\n");
}

// Leaving the block destroys the client while it is connected. The server then sees QUIT and,
// after its 221, the close.
TEST(SmtpSession, DestroyingAConnectedClientSendsQuitAndReadsTheReply) {
    FakeSmtpServer server;
    ShortSession(server);
    server.Start();
    {
        auto client = ClientFor(server);
        ASSERT_TRUE(client->Connect());
    }
    EXPECT_TRUE(server.WaitForClientClose());
    EXPECT_EQ(server.Received(), Helo() + "QUIT\r\n");
}

// Replies as RFC 5321 section 4.2 has them, arriving however TCP cuts them up.
struct ArrivalCase {
    const char* name;
    // Each string is one write by the server.
    std::vector<std::string> greetingPieces;  // separate writes
    std::vector<std::string> heloPieces;
    int heloCode;
    // The text the client keeps: the lines of a multi-line reply joined with "\n", with every CR
    // and LF at a line end removed.
    std::string heloText;
};

class ReplyArrival : public ::testing::TestWithParam<ArrivalCase> {};

// The same session runs for every row. Only the way the greeting and the HELO reply are cut and
// ended changes.
TEST_P(ReplyArrival, IsReadAsWholeReplies) {
    const ArrivalCase& c = GetParam();
    FakeSmtpServer server;
    // Only the QUIT reply is sent whole, so any bytes left over from an earlier reply would show
    // up as a bad QUIT result.
    server.SendPieces(c.greetingPieces).AwaitLine().SendPieces(c.heloPieces).AwaitLine().Send("221 bye\r\n");
    server.Start();
    auto client = ClientFor(server);
    ASSERT_TRUE(client->Connect()) << client->GetLastErrorText() << ": " << client->GetLastFailureDetail();
    // The HELO reply is the last one read by Connect.
    EXPECT_EQ(client->GetLastReplyCode(), c.heloCode);
    EXPECT_EQ(client->GetLastReplyText(), c.heloText);
    // The QUIT reply must be read as such, not a left-over line of an earlier reply.
    EXPECT_TRUE(client->Disconnect()) << client->GetLastErrorText();
    EXPECT_EQ(client->GetLastErrorText(), "OK");
}

// Test names come from each row's name field, so names must stay plain identifiers. The rows check
// the reply rules: only a hyphen right after the three digits continues a reply, so "220 a-b" ends
// it; a line of the code alone ends a reply; a bare LF counts as a line end; and one reply may mix
// CRLF and LF.
INSTANTIATE_TEST_SUITE_P(
    SmtpSession, ReplyArrival,
    ::testing::Values(
        ArrivalCase{"MultiLineInOnePiece", {"220-first\r\n220 last\r\n"}, {"250 ok\r\n"}, 250, "250 ok"},
        ArrivalCase{"MultiLineSplitBetweenLines",
                    {"220-first\r\n", "220-second\r\n", "220 last\r\n"},
                    {"250-a\r\n", "250 b\r\n"},
                    250,
                    "250-a\n250 b"},
        ArrivalCase{"SplitInsideTheCode", {"2", "20 hi\r\n"}, {"25", "0 ok\r\n"}, 250, "250 ok"},
        ArrivalCase{"SplitBetweenCrAndLf", {"220 hi\r", "\n"}, {"250-x\r", "\n250 y\r", "\n"}, 250, "250-x\n250 y"},
        ArrivalCase{"FinalLineIsCodeAlone", {"220-a\r\n220\r\n"}, {"250\r\n"}, 250, "250"},
        ArrivalCase{"HyphenLaterIsNoContinuation", {"220 a-b\r\n"}, {"250 x-y\r\n"}, 250, "250 x-y"},
        ArrivalCase{"BareLineFeeds", {"220-a\n220 b\n"}, {"250 ok\n"}, 250, "250 ok"},
        ArrivalCase{"MixedLineEnds", {"220-a\r\n220-b\n", "220 c\r\n"}, {"250-x\n250 y\r\n"}, 250, "250-x\n250 y"},
        ArrivalCase{"ByteByByte", {"2", "2", "0", " ", "h", "\r", "\n"}, {"2", "5", "0", "\r", "\n"}, 250, "250"}),
    [](const auto& p) { return std::string(p.param.name); });

// The server writes every reply in one piece, without waiting for commands.
TEST(SmtpSession, BytesAfterAReplyAreKeptForTheNextOne) {
    FakeSmtpServer server;
    // A server that answers HELO and QUIT before it is asked.
    server.Send("220 hi\r\n250 hello\r\n221 bye\r\n").Silent();
    server.Start();
    auto client = ClientFor(server);
    ASSERT_TRUE(client->Connect()) << client->GetLastErrorText();
    EXPECT_TRUE(client->Disconnect()) << client->GetLastErrorText();
    // "221 bye" proves the reader kept the bytes after "250 hello" instead of dropping them with
    // the receive that brought them.
    EXPECT_EQ(client->GetLastReplyText(), "221 bye");
}

// Each row: what the server does; how Connect must fail. After every failing Connect the client is not
// connected and has closed its connection.
struct ConnectFailureCase {
    const char* name;
    // Given the server before Start, so it only scripts the session.
    std::function<void(FakeSmtpServer&)> script;
    std::string lastError;
    SmtpFailure failure;
    // Rows where the server sends no readable reply skip the code check.
    int replyCode;  // -1: not checked
};

class ConnectFailure : public ::testing::TestWithParam<ConnectFailureCase> {};

// Checks the failure reported and then the state: not connected, connection closed, a readable
// detail, and no further commands.
TEST_P(ConnectFailure, LeavesTheClientDisconnected) {
    const ConnectFailureCase& c = GetParam();
    FakeSmtpServer server;
    c.script(server);
    server.Start();
    auto client = ClientFor(server);
    EXPECT_FALSE(client->Connect());
    // A reset right after the accept can reach the client while its connect is still being completed.
    if (c.name == std::string("GreetingReset") && client->GetLastErrorText() == "Unable to connect to server") {
        EXPECT_EQ(client->GetLastFailure(), SmtpFailure::Connect);
        return;
    }
    EXPECT_EQ(client->GetLastErrorText(), c.lastError);
    EXPECT_EQ(client->GetLastFailure(), c.failure) << client->GetLastFailureDetail();
    if (c.replyCode >= 0) {
        EXPECT_EQ(client->GetLastReplyCode(), c.replyCode);
    }
    EXPECT_FALSE(client->IsConnected());
    EXPECT_TRUE(server.WaitForClientClose());
    // Every byte of the detail must be 0x20 or above, so control bytes from the server, as in
    // GreetingBinaryGarbage, must not reach it as they are. Because of the cast, a byte such as
    // 0xff counts as 255 and passes.
    for (char ch : client->GetLastFailureDetail()) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << "control byte";
    // Nothing more is sent: no QUIT after a failed Connect.
    EXPECT_TRUE(client->Disconnect());
    EXPECT_EQ(server.Received().find("QUIT"), std::string::npos);
}

// 102400 bytes with no line end. Its row expects ConnectionLost rather than Timeout while the
// server stays silent, so the reader gives up on an overlong line before the wait runs out.
const std::string kLongLine(100 * 1024, 'x');

// Greeting failures all read "Server didn't respond."; failures at HELO read "<code>:SMTP server
// error", or "Socket Error" when no reply came. A reply that cannot be parsed is a
// ProtocolViolation even when its code reads as a number, as with "2" giving code 2.
INSTANTIATE_TEST_SUITE_P(
    SmtpSession, ConnectFailure,
    ::testing::Values(
        ConnectFailureCase{"Greeting554", [](auto& s) { s.Send("554 no service\r\n"); }, "Server didn't respond.",
                           SmtpFailure::Reply, 554},
        ConnectFailureCase{"GreetingCodeTwoAlone", [](auto& s) { s.Send("2\r\n"); }, "Server didn't respond.",
                           SmtpFailure::ProtocolViolation, 2},
        ConnectFailureCase{"GreetingBinaryGarbage", [](auto& s) { s.Send(std::string("\x01\x1b[2J\xff\0zz\r\n", 11)); },
                           "Server didn't respond.", SmtpFailure::ProtocolViolation, 0},
        ConnectFailureCase{"GreetingClosed", [](auto& s) { s.Close(); }, "Server didn't respond.",
                           SmtpFailure::ConnectionLost, -1},
        ConnectFailureCase{"GreetingClosedInsideAReply", [](auto& s) { s.Send("220-part\r\n220 no e").Close(); },
                           "Server didn't respond.", SmtpFailure::ConnectionLost, -1},
        ConnectFailureCase{"GreetingReset", [](auto& s) { s.Reset(); }, "Server didn't respond.",
                           SmtpFailure::ConnectionLost, -1},
        ConnectFailureCase{"GreetingNeverComes", [](auto& s) { s.Silent(); }, "Server didn't respond.",
                           SmtpFailure::Timeout, -1},
        ConnectFailureCase{"GreetingLineWithoutEnd", [](auto& s) { s.Send(kLongLine).Silent(); },
                           "Server didn't respond.", SmtpFailure::ConnectionLost, -1},
        ConnectFailureCase{"EndlessContinuation",
                           [](auto& s) {
                               // 5000 lines of 20 bytes each come to 100000 bytes with no final
                               // line. ConnectionLost is expected here too, so the reader limits a
                               // reply as a whole, not only each line.
                               std::string lines;
                               for (int i = 0; i < 5000; ++i) lines += "220-still going on\r\n";
                               s.Send(lines).Silent();
                           },
                           "Server didn't respond.", SmtpFailure::ConnectionLost, -1},
        ConnectFailureCase{"Helo501", [](auto& s) { s.Send("220 hi\r\n").AwaitLine().Send("501 bad name\r\n"); },
                           "501:SMTP server error", SmtpFailure::Reply, 501},
        ConnectFailureCase{"HeloNoNumber", [](auto& s) { s.Send("220 hi\r\n").AwaitLine().Send("hello\r\n"); },
                           "0:SMTP server error", SmtpFailure::ProtocolViolation, 0},
        ConnectFailureCase{"HeloClosed", [](auto& s) { s.Send("220 hi\r\n").AwaitLine().Close(); }, "Socket Error",
                           SmtpFailure::ConnectionLost, -1},
        ConnectFailureCase{"HeloReset", [](auto& s) { s.Send("220 hi\r\n").AwaitLine().Reset(); }, "Socket Error",
                           SmtpFailure::ConnectionLost, -1},
        ConnectFailureCase{"HeloNoReply", [](auto& s) { s.Send("220 hi\r\n").AwaitLine().Silent(); }, "Socket Error",
                           SmtpFailure::Timeout, -1},
        // A reader that took one receive call for one reply would take the second greeting line for the
        // reply to HELO.
        ConnectFailureCase{"GreetingSplitThenHeloRefused",
                           [](auto& s) {
                               // The greeting arrives in two writes before HELO is sent. The
                               // client must read both lines as one reply, or it would take "220
                               // b" as the HELO reply and never see the 502.
                               s.SendPieces({"220-a\r\n", "220 b\r\n"}).AwaitLine().Send("502 no HELO\r\n");
                           },
                           "502:SMTP server error", SmtpFailure::Reply, 502}),
    [](const auto& p) { return std::string(p.param.name); });

// One row per way the server can fail to answer QUIT properly.
struct QuitCase {
    const char* name;
    // What the server does once the QUIT line has arrived.
    std::function<void(FakeSmtpServer&)> afterQuit;
    std::string lastError;
    SmtpFailure failure;
};

class QuitFailure : public ::testing::TestWithParam<QuitCase> {};

// Disconnect reports the failure, yet it still leaves the client unconnected and its connection
// closed.
TEST_P(QuitFailure, StillEndsTheSession) {
    const QuitCase& c = GetParam();
    FakeSmtpServer server;
    // The session is scripted through the QUIT line; each row adds what follows it.
    server.Send("220 hi\r\n").AwaitLine().Send("250 hello\r\n").AwaitLine();
    c.afterQuit(server);
    server.Start();
    auto client = ClientFor(server);
    ASSERT_TRUE(client->Connect());
    EXPECT_FALSE(client->Disconnect());
    EXPECT_EQ(client->GetLastErrorText(), c.lastError);
    EXPECT_EQ(client->GetLastFailure(), c.failure);
    EXPECT_FALSE(client->IsConnected());
    EXPECT_TRUE(server.WaitForClientClose());
}

// A reply that does arrive but is not a 221 is a Reply failure, with its code in the error text. A
// close or reset is ConnectionLost, and silence is Timeout.
INSTANTIATE_TEST_SUITE_P(
    SmtpSession, QuitFailure,
    ::testing::Values(QuitCase{"Closed", [](auto& s) { s.Close(); }, "Socket Error", SmtpFailure::ConnectionLost},
                      QuitCase{"Reset", [](auto& s) { s.Reset(); }, "Socket Error", SmtpFailure::ConnectionLost},
                      QuitCase{"Silent", [](auto& s) { s.Silent(); }, "Socket Error", SmtpFailure::Timeout},
                      QuitCase{"Refused", [](auto& s) { s.Send("500 what\r\n"); },
                               "500:SMTP server didn't terminate session", SmtpFailure::Reply}),
    [](const auto& p) { return std::string(p.param.name); });

// A successful Connect leaves the last error text as it was, and SetServer retargets the same
// client between sessions.
TEST(SmtpSession, LastErrorSurvivesLaterSuccess) {
    FakeSmtpServer refusing;
    refusing.Send("554 go away\r\n");
    refusing.Start();
    FakeSmtpServer good;
    ShortSession(good);
    good.Start();
    auto client = ClientFor(refusing);
    EXPECT_FALSE(client->Connect());
    // SetServer between sessions switches both the host and the port.
    client->SetServer("127.0.0.1", good.Port());
    ASSERT_TRUE(client->Connect());
    EXPECT_EQ(client->GetLastErrorText(), "Server didn't respond.");
    // GetPort reflects the port set by SetServer.
    EXPECT_EQ(client->GetPort(), good.Port());
}

// A null name is reported through the capture, and the client keeps its previous name and port.
TEST(SmtpSession, NullNamesAreReportedAndChangeNothing) {
    // The capture records where each report came from. One report is expected from the constructor
    // and one from the null SetServer.
    testing::AssertionCapture capture;
    // With a null name, the client holds an empty name.
    SmtpClient client(nullptr, 25);
    EXPECT_EQ(client.GetServerName(), "");
    client.SetServer("mail.example", 2525);
    // The whole call is ignored: port 26 is dropped along with the null name.
    client.SetServer(nullptr, 26);
    EXPECT_EQ(client.GetServerName(), "mail.example");
    EXPECT_EQ(client.GetPort(), 2525);
    EXPECT_EQ(capture.Files(), (std::vector<std::string>{"smtp/client", "smtp/client"}));
    // An empty name is refused before any resolver query.
    SmtpClient empty("", 25);
    EXPECT_FALSE(empty.Connect());
    EXPECT_EQ(empty.GetLastErrorText(), "Unable to connect to server");
    EXPECT_EQ(empty.GetLastFailure(), SmtpFailure::NameResolution);
}

// Covers a Connect that fails because nothing listens on the port, and the detail text it leaves.
TEST(SmtpSession, RefusedConnection) {
    int port = 0;
    {
        // The server is destroyed at the end of the block, so its port has no listener.
        FakeSmtpServer closedAgain;  // a port that was free a moment ago and has no listener now
        port = closedAgain.Port();
    }
    SmtpClient client("127.0.0.1", port);
    client.SetTimeout(kWait);
    EXPECT_FALSE(client.Connect());
    EXPECT_EQ(client.GetLastErrorText(), "Unable to connect to server");
    EXPECT_EQ(client.GetLastFailure(), SmtpFailure::Connect);
    EXPECT_EQ(client.GetLastFailureDetail(),
              "connect to 127.0.0.1 port " + std::to_string(port) + ": Connection refused");
    EXPECT_FALSE(client.IsConnected());
}

// Run in a child process, whose descriptor limit can be lowered to what is already open.
TEST(SmtpSession, SocketThatCannotBeCreated) {
    FakeSmtpServer server;
    const int port = server.Port();
    // Only the child lowers the limit, so the test process keeps its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SmtpClient client("127.0.0.1", port);
        // Harmless here, and it lets the sanitizer's type check of the transport happen while descriptors
        // can still be had (the check needs one).
        client.Disconnect();
        // dup returns the lowest free descriptor number, and closing it frees that number again. A
        // limit equal to it keeps every open descriptor usable while blocking new ones. For
        // example, with 0–5 open, dup gives 6 and a limit of 6 allows only 0–5.
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        const rlimit limit{static_cast<rlim_t>(lowestFree), static_cast<rlim_t>(lowestFree)};
        // Exit code 77 tells the parent to skip. _exit leaves the copied test framework's exit
        // handlers unrun in the child.
        if (lowestFree < 0 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(77);
        const bool connected = client.Connect();
        const bool asExpected = !connected && client.GetLastErrorText() == "Unable to create the socket." &&
                                client.GetLastFailure() == SmtpFailure::Resources && !client.IsConnected();
        if (!asExpected)
            std::fprintf(stderr, "child: %s / %s\n", client.GetLastErrorText().c_str(),
                         client.GetLastFailureDetail().c_str());
        ::_exit(asExpected ? 0 : 1);
    }
    // The parent waits for the child and reads its verdict from the exit status.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot lower the descriptor limit";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The server is never reached because the client failed before connecting.
    EXPECT_FALSE(server.Accepted());
}

// Port numbers outside 1..65535 fail as a connect failure, not as a bad argument.
TEST(SmtpSession, InvalidPortFailsAsAConnectFailure) {
    for (int port : {0, -1, 65536}) {
        SmtpClient client("127.0.0.1", port);
        EXPECT_FALSE(client.Connect());
        EXPECT_EQ(client.GetLastErrorText(), "Unable to connect to server");
        EXPECT_EQ(client.GetLastFailure(), SmtpFailure::Connect) << port;
    }
}

// Covers dotted IPv4, a name resolved by the system, a bare IPv6 literal, and an IPv6 literal in
// brackets.
TEST(SmtpSession, HostNamesAndAddressLiterals) {
    struct Target {
        const char* host;
        FakeSmtpServer::Family family;
    };
    // "[::1]" shows that the client accepts brackets around an IPv6 address.
    for (const Target& t :
         {Target{"127.0.0.1", FakeSmtpServer::Family::IPv4}, Target{"localhost", FakeSmtpServer::Family::IPv4},
          Target{"::1", FakeSmtpServer::Family::IPv6}, Target{"[::1]", FakeSmtpServer::Family::IPv6}}) {
        FakeSmtpServer server(t.family);
        if (!server.Listening()) {
            // A machine without IPv6 has no ::1 to test with; loopback IPv4 must always be there.
            EXPECT_EQ(t.family, FakeSmtpServer::Family::IPv6) << "cannot listen for " << t.host;
            continue;
        }
        ShortSession(server);
        server.Start();
        auto client = ClientFor(server, t.host);
        EXPECT_TRUE(client->Connect()) << t.host << ": " << client->GetLastFailureDetail();
        EXPECT_TRUE(client->Disconnect()) << t.host;
    }
}

// Cancel from another thread ends a greeting wait that would otherwise last the default time.
TEST(SmtpSession, CancelEndsAWaitFromAnotherThread) {
    FakeSmtpServer server;
    server.Silent();
    server.Start();
    // No SetTimeout here, so only Cancel can end the wait within the test.
    SmtpClient client("127.0.0.1", server.Port());  // default waits: minutes
    std::thread canceller([&] {
        while (!server.Accepted()) std::this_thread::sleep_for(5ms);
        // A short extra pause lets Connect enter its read before the cancel arrives.
        std::this_thread::sleep_for(50ms);
        client.Cancel();
    });
    // This Connect blocks until Cancel ends its wait.
    EXPECT_FALSE(client.Connect());
    canceller.join();
    // A cancelled wait is reported as ConnectionLost, not Timeout, and the connection is closed.
    EXPECT_EQ(client.GetLastErrorText(), "Server didn't respond.");
    EXPECT_EQ(client.GetLastFailure(), SmtpFailure::ConnectionLost);
    EXPECT_TRUE(server.WaitForClientClose());
}

// A cancel made a moment before the call it was meant for must not be lost: that call fails at once (here
// without even connecting), and the cancel is spent when it returns.
TEST(SmtpSession, CancelJustBeforeConnectHoldsUntilConnectReturns) {
    FakeSmtpServer server;
    ShortSession(server);
    server.Start();
    auto client = ClientFor(server);
    client->Cancel();
    EXPECT_FALSE(client->Connect());
    EXPECT_EQ(client->GetLastErrorText(), "Unable to connect to server");
    EXPECT_FALSE(server.Accepted());
    // The cancel was used up by the failed Connect, so this one goes through.
    EXPECT_TRUE(client->Connect()) << client->GetLastFailureDetail();
    EXPECT_TRUE(client->Disconnect());
}

// Cancel on an idle, connected client closes the connection at once. It leaves the client able to
// report the broken session and to connect again.
TEST(SmtpSession, CancelWhileConnectedLeavesDisconnectToFinish) {
    FakeSmtpServer server;
    // The server stays silent after the HELO reply, so nothing the server does closes the
    // connection.
    server.Send("220 hi\r\n").AwaitLine().Send("250 hello\r\n").Silent();
    server.Start();
    auto client = ClientFor(server);
    ASSERT_TRUE(client->Connect());
    client->Cancel();
    // The close comes from Cancel, not from any Disconnect.
    EXPECT_TRUE(server.WaitForClientClose());  // shut down at once
    // QUIT can no longer be exchanged, so Disconnect fails with "Socket Error" and still leaves
    // the client unconnected.
    EXPECT_FALSE(client->Disconnect());
    EXPECT_EQ(client->GetLastErrorText(), "Socket Error");
    EXPECT_FALSE(client->IsConnected());
    // A cancelled client can start over.
    FakeSmtpServer again;
    ShortSession(again);
    again.Start();
    // The same client is pointed at a new server to show that a cancelled client can connect
    // again.
    client->SetServer("127.0.0.1", again.Port());
    EXPECT_TRUE(client->Connect()) << client->GetLastFailureDetail();
}

}  // namespace
}  // namespace postrix
