// The TLS steps of the SMTP session over the scripted transport: EHLO, STARTTLS and implicit TLS, each
// refusal and what the client writes (and does not write) after it, cut into pieces of every size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "postrix/mail/mailmessage.h"
#include "postrix/smtp/client.h"
#include "postrix/smtp/heloname.h"
#include "postrix/sys/hostname.h"
#include "support/scriptedtransport.h"

namespace postrix {
namespace {

using testing::ScriptedTransport;
using Op = ScriptedTransport::Op;

std::string Ehlo() { return "EHLO " + ChooseHeloName(FullyQualifiedHostName(), "", LocalHostName()) + "\r\n"; }
std::string Helo() { return "HELO " + ChooseHeloName(FullyQualifiedHostName(), "", LocalHostName()) + "\r\n"; }

const std::string kGreeting = "220 mx.example ESMTP\r\n";
// Before TLS the server names STARTTLS and SIZE; over TLS, AUTH and no SIZE: what the client keeps must be
// the second list only.
const std::string kEhloPlain = "250-mx.example\r\n250-SIZE 1000\r\n250-starttls\r\n250 8BITMIME\r\n";
const std::string kEhloSecure = "250-mx.example\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n";

struct TlsCase {
    const char* name;
    TlsMode mode;
    std::vector<std::string> replies;
    TlsStatus handshake;  // what the transport's StartTls gives when it is reached
    bool connects;
    const char* lastError;
    SmtpFailure failure;
    std::string written;  // every byte the client writes during Connect
    // Whether StartTls is called. Injected bytes are found either by the client, when they came with the
    // 220 in one read, or by the transport, when they are still waiting on the connection: both refuse.
    enum { No, Yes, Either } startsTls;
};

// clang-format off
std::vector<TlsCase> Cases() {
    const std::string ehlo = Ehlo();
    return {
        {"starttls", TlsMode::StartTls, {kGreeting, kEhloPlain, "220 go ahead\r\n", kEhloSecure}, TlsStatus::Ok,
         true, "OK", SmtpFailure::None, ehlo + "STARTTLS\r\n" + ehlo, TlsCase::Yes},
        {"starttls not offered", TlsMode::StartTls, {kGreeting, "250-mx.example\r\n250 SIZE 1000\r\n", "221 bye\r\n"},
         TlsStatus::Ok, false, "Server does not offer STARTTLS", SmtpFailure::NoSecureSession, ehlo + "QUIT\r\n",
         TlsCase::No},
        {"ehlo refused", TlsMode::StartTls, {kGreeting, "502 5.5.2 what?\r\n", "221 bye\r\n"}, TlsStatus::Ok, false,
         "Server does not offer STARTTLS", SmtpFailure::NoSecureSession, ehlo + "QUIT\r\n", TlsCase::No},
        {"starttls 454", TlsMode::StartTls, {kGreeting, kEhloPlain, "454 4.7.0 TLS not available now\r\n", "221 bye\r\n"},
         TlsStatus::Ok, false, "454:TLS not available", SmtpFailure::Reply, ehlo + "STARTTLS\r\nQUIT\r\n", TlsCase::No},
        {"starttls 554", TlsMode::StartTls, {kGreeting, kEhloPlain, "554 5.7.0 no TLS for you\r\n", "221 bye\r\n"},
         TlsStatus::Ok, false, "554:TLS not available", SmtpFailure::NoSecureSession, ehlo + "STARTTLS\r\nQUIT\r\n",
         TlsCase::No},
        // A reply that is no SMTP at all ends the session as a refusal does.
        {"starttls answered with no SMTP", TlsMode::StartTls, {kGreeting, kEhloPlain, "* OK IMAP4rev1 ready\r\n", "221 bye\r\n"},
         TlsStatus::Ok, false, "0:TLS not available", SmtpFailure::ProtocolViolation, ehlo + "STARTTLS\r\nQUIT\r\n",
         TlsCase::No},
        // An attacker's reply queued behind the 220, to be read as if it had come over TLS.
        {"injection", TlsMode::StartTls, {kGreeting, kEhloPlain, "220 go ahead\r\n250-mx.example\r\n250 AUTH PLAIN\r\n"},
         TlsStatus::Ok, false, "Unexpected data after STARTTLS", SmtpFailure::NoSecureSession,
         ehlo + "STARTTLS\r\n", TlsCase::Either},
        {"certificate refused", TlsMode::StartTls, {kGreeting, kEhloPlain, "220 go ahead\r\n"}, TlsStatus::NotVerified,
         false, "Certificate not accepted", SmtpFailure::NoSecureSession, ehlo + "STARTTLS\r\n", TlsCase::Yes},
        {"handshake failed", TlsMode::StartTls, {kGreeting, kEhloPlain, "220 go ahead\r\n"},
         TlsStatus::HandshakeFailed, false, "TLS handshake failed", SmtpFailure::NoSecureSession,
         ehlo + "STARTTLS\r\n", TlsCase::Yes},
        {"handshake timed out", TlsMode::StartTls, {kGreeting, kEhloPlain, "220 go ahead\r\n"}, TlsStatus::TimedOut,
         false, "TLS handshake failed", SmtpFailure::Timeout, ehlo + "STARTTLS\r\n", TlsCase::Yes},
        {"ehlo over tls refused", TlsMode::StartTls, {kGreeting, kEhloPlain, "220 go ahead\r\n", "421 4.3.0 bye\r\n"},
         TlsStatus::Ok, false, "421:SMTP server error", SmtpFailure::Reply, ehlo + "STARTTLS\r\n" + ehlo, TlsCase::Yes},
        {"implicit", TlsMode::Implicit, {kGreeting, kEhloSecure}, TlsStatus::Ok, true, "OK", SmtpFailure::None, ehlo,
         TlsCase::Yes},
        // RFC 5321 section 3.2: a server that does not know EHLO gets HELO.
        {"implicit, ehlo unknown", TlsMode::Implicit, {kGreeting, "500 5.5.1 unknown command\r\n", "250 hi\r\n"},
         TlsStatus::Ok, true, "500:SMTP server error", SmtpFailure::Reply, ehlo + Helo(), TlsCase::Yes},
        {"implicit, certificate refused", TlsMode::Implicit, {kGreeting}, TlsStatus::NotVerified, false,
         "Certificate not accepted", SmtpFailure::NoSecureSession, "", TlsCase::Yes},
        {"plain", TlsMode::Off, {kGreeting, "250 hi\r\n"}, TlsStatus::Ok, true, "OK", SmtpFailure::None, Helo(), TlsCase::No},
    };
}
// clang-format on

TEST(SmtpTls, SessionOpeningsAndRefusalsInPiecesOfEverySize) {
    for (const TlsCase& c : Cases()) {
        std::size_t longest = 0;
        for (const auto& reply : c.replies) longest = std::max(longest, reply.size());
        for (std::size_t piece = 1; piece <= longest + 1; ++piece) {
            SCOPED_TRACE(::testing::Message() << c.name << ", pieces of " << piece);
            auto transport = std::make_unique<ScriptedTransport>(c.replies, piece);
            transport->SetTlsResult(
                {c.handshake, "scripted handshake", {"TLSv1.3", "TLS_AES_128_GCM_SHA256", "CN=x", "AB", {}}});
            const auto log = transport->Log();
            SmtpClient client("mx.example", 587, std::move(transport));
            client.SetTls(c.mode);
            EXPECT_EQ(client.Connect(), c.connects);
            EXPECT_EQ(client.GetLastErrorText(), c.lastError);
            EXPECT_EQ(client.GetLastFailure(), c.failure);
            EXPECT_EQ(log->written, c.written);
            const bool startedTls =
                std::find(log->operations.begin(), log->operations.end(), Op::StartTls) != log->operations.end();
            if (c.startsTls != TlsCase::Either) {
                EXPECT_EQ(startedTls, c.startsTls == TlsCase::Yes);
            }
            EXPECT_EQ(client.IsSecure(), c.connects && c.mode != TlsMode::Off);
            if (startedTls) {
                EXPECT_EQ(log->tlsServerName, "mx.example");
            }
            if (c.mode == TlsMode::Implicit) {
                // TLS from the first byte: nothing is read or written before the handshake.
                ASSERT_GE(log->operations.size(), 2u);
                EXPECT_EQ(log->operations[1], Op::StartTls);
            }
            if (!c.connects) {
                EXPECT_FALSE(client.IsConnected());
                EXPECT_EQ(log->operations.back(), Op::Close);
            }
        }
    }
}

TEST(SmtpTls, ExtensionsAreThoseAnnouncedOverTlsAndTheTraceNamesTheSession) {
    auto transport = std::make_unique<ScriptedTransport>(
        std::vector<std::string>{kGreeting, kEhloPlain, "220 go ahead\r\n", kEhloSecure}, 4096);
    SmtpClient client("mx.example", 587, std::move(transport));
    client.SetTls(TlsMode::StartTls);
    std::vector<std::string> notes;
    client.SetTrace([&](TraceEvent event, std::string_view line) {
        if (event == TraceEvent::Note) notes.emplace_back(line);
    });
    ASSERT_TRUE(client.Connect()) << client.GetLastFailureDetail();
    EXPECT_EQ(notes, (std::vector<std::string>{"TLS TLSv1.3, cipher TLS_AES_128_GCM_SHA256",
                                               "server certificate CN=mx.example, SHA-256 AB:CD"}));
    EXPECT_TRUE(client.GetExtensions().HasParameter("auth", "plain"));
    EXPECT_FALSE(client.GetExtensions().Has("SIZE"));
    EXPECT_FALSE(client.GetExtensions().Has("STARTTLS"));
    EXPECT_EQ(client.GetTlsInfo().protocol, "TLSv1.3");
}

TEST(SmtpTls, TheMessageGoesOutOnlyOverTheSecuredSession) {
    MailMessage message;
    message.sender = "alice@example.org";
    message.AppendRecipient("bob@example.org", "", RecipientKind::To);
    message.bodyText = "secret text";
    for (TlsMode mode : {TlsMode::StartTls, TlsMode::Implicit}) {
        SCOPED_TRACE(static_cast<int>(mode));
        std::vector<std::string> replies = {kGreeting};
        if (mode == TlsMode::StartTls) replies.insert(replies.end(), {kEhloPlain, "220 go ahead\r\n"});
        replies.insert(replies.end(),
                       {kEhloSecure, "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 queued\r\n", "221 bye\r\n"});
        auto transport = std::make_unique<ScriptedTransport>(replies, 7);
        const auto log = transport->Log();
        SmtpClient client("mx.example", 587, std::move(transport));
        client.SetTls(mode);
        ASSERT_TRUE(client.Connect()) << client.GetLastFailureDetail();
        ASSERT_TRUE(client.SendMessage(&message)) << client.GetLastFailureDetail();
        EXPECT_TRUE(client.Disconnect());
        ASSERT_NE(log->tlsAt, std::string::npos);
        const std::string beforeTls = log->written.substr(0, log->tlsAt);
        const std::string overTls = log->written.substr(log->tlsAt);
        EXPECT_EQ(beforeTls, mode == TlsMode::StartTls ? Ehlo() + "STARTTLS\r\n" : "");
        EXPECT_EQ(overTls.substr(0, Ehlo().size() + 4), Ehlo() + "MAIL");
        EXPECT_NE(overTls.find("secret text"), std::string::npos);
        EXPECT_NE(overTls.find("QUIT\r\n"), std::string::npos);
    }
}

TEST(SmtpTls, ARefusedSessionCannotSendAMessage) {
    auto transport = std::make_unique<ScriptedTransport>(
        std::vector<std::string>{kGreeting, "250 mx.example\r\n", "221 bye\r\n"}, 4096);
    const auto log = transport->Log();
    SmtpClient client("mx.example", 587, std::move(transport));
    client.SetTls(TlsMode::StartTls);
    ASSERT_FALSE(client.Connect());
    MailMessage message;
    message.sender = "alice@example.org";
    message.AppendRecipient("bob@example.org", "", RecipientKind::To);
    EXPECT_FALSE(client.SendMessage(&message));
    EXPECT_EQ(client.GetLastErrorText(), "Must be connected");
    EXPECT_EQ(log->written.find("MAIL"), std::string::npos);
}

}  // namespace
}  // namespace postrix
