// The AUTH step of the SMTP session over the scripted transport: every mechanism's exchange byte for byte,
// each refusal with its failure kind and the QUIT after it, replies cut into pieces of every size, and the
// secret absent from the trace, lastError, the failure detail and the reply text kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "postrix/mail/mailmessage.h"
#include "postrix/smtp/client.h"
#include "postrix/sys/hostname.h"
#include "support/scriptedtransport.h"

namespace postrix {
namespace {

using testing::ScriptedTransport;

const std::string kUser = "tim";
const std::string kPassword = "tanstaaftanstaaf";
// Every form the secret takes on the wire; none may show anywhere but there.
const std::vector<std::string> kSecretForms = {
    kPassword,
    "dGFuc3RhYWZ0YW5zdGFhZg==",                                                                  // LOGIN
    "AHRpbQB0YW5zdGFhZnRhbnN0YWFm",                                                              // PLAIN
    "dXNlcj10aW0BYXV0aD1CZWFyZXIgdGFuc3RhYWZ0YW5zdGFhZgEB",                                      // XOAUTH2
    "bixhPXRpbSwBaG9zdD1teC5leGFtcGxlAXBvcnQ9NDY1AWF1dGg9QmVhcmVyIHRhbnN0YWFmdGFuc3RhYWYBAQ==",  // OAUTHBEARER
};

const std::string kGreeting = "220 mx.example ESMTP\r\n";
std::string EhloOffering(const std::string& mechanisms) {
    return "250-mx.example\r\n" + (mechanisms.empty() ? "" : "250-AUTH " + mechanisms + "\r\n") + "250 8BITMIME\r\n";
}
const std::string kBye = "221 bye\r\n";
// {"status":"invalid_token","scope":"mail"}
const std::string kErrorReport = "eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIiwic2NvcGUiOiJtYWlsIn0=";

struct AuthCase {
    const char* name;
    AuthChoice choice;
    std::vector<std::string> replies;  // after the greeting and the reply to EHLO
    std::string offered;               // the mechanisms after AUTH in the reply to EHLO
    std::string written;               // every byte the client writes after EHLO
    bool connects;
    const char* lastError;
    SmtpFailure failure;
    std::string trace;  // what the trace shows of the AUTH lines sent, joined by "|"
};

// clang-format off
std::vector<AuthCase> Cases() {
    const std::string plain = "AUTH PLAIN AHRpbQB0YW5zdGFhZnRhbnN0YWFm\r\n";
    return {
        {"plain preferred", AuthChoice::Auto, {"235 2.7.0 ok\r\n"}, "LOGIN PLAIN CRAM-MD5", plain, true, "OK",
         SmtpFailure::None, "AUTH PLAIN (hidden)"},
        // The prompts' words do not matter (one well-known server ends the password prompt with a NUL).
        {"login", AuthChoice::Auto, {"334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQA\r\n", "235 ok\r\n"}, "login",
         "AUTH LOGIN\r\ndGlt\r\ndGFuc3RhYWZ0YW5zdGFhZg==\r\n", true, "OK", SmtpFailure::None,
         "AUTH LOGIN|(hidden)|(hidden)"},
        {"login named though plain is offered", AuthChoice::Login,
         {"334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "235 ok\r\n"}, "PLAIN LOGIN",
         "AUTH LOGIN\r\ndGlt\r\ndGFuc3RhYWZ0YW5zdGFhZg==\r\n", true, "OK", SmtpFailure::None,
         "AUTH LOGIN|(hidden)|(hidden)"},
        {"xoauth2", AuthChoice::XOAuth2, {"235 ok\r\n"}, "PLAIN XOAUTH2",
         "AUTH XOAUTH2 dXNlcj10aW0BYXV0aD1CZWFyZXIgdGFuc3RhYWZ0YW5zdGFhZgEB\r\n", true, "OK", SmtpFailure::None,
         "AUTH XOAUTH2 (hidden)"},
        {"oauthbearer", AuthChoice::OAuthBearer, {"235 ok\r\n"}, "OAUTHBEARER",
         "AUTH OAUTHBEARER bixhPXRpbSwBaG9zdD1teC5leGFtcGxlAXBvcnQ9NDY1AWF1dGg9QmVhcmVyIHRhbnN0YWFmdGFuc3RhYWYBAQ==\r\n",
         true, "OK", SmtpFailure::None, "AUTH OAUTHBEARER (hidden)"},
        {"wrong password", AuthChoice::Auto, {"535 5.7.8 Authentication credentials invalid\r\n", kBye}, "PLAIN",
         plain + "QUIT\r\n", false, "535:SMTP authentication failed", SmtpFailure::AuthRefused, "AUTH PLAIN (hidden)"},
        {"wrong password, login", AuthChoice::Auto, {"334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "535 no\r\n", kBye},
         "LOGIN", "AUTH LOGIN\r\ndGlt\r\ndGFuc3RhYWZ0YW5zdGFhZg==\r\nQUIT\r\n", false, "535:SMTP authentication failed",
         SmtpFailure::AuthRefused, "AUTH LOGIN|(hidden)|(hidden)"},
        {"unknown user at the first login prompt", AuthChoice::Auto, {"334 VXNlcm5hbWU6\r\n", "535 no such user\r\n", kBye},
         "LOGIN", "AUTH LOGIN\r\ndGlt\r\nQUIT\r\n", false, "535:SMTP authentication failed", SmtpFailure::AuthRefused,
         "AUTH LOGIN|(hidden)"},
        {"temporary failure", AuthChoice::Auto, {"454 4.7.0 Temporary authentication failure\r\n", kBye}, "PLAIN",
         plain + "QUIT\r\n", false, "454:SMTP authentication failed", SmtpFailure::Reply, "AUTH PLAIN (hidden)"},
        {"no SMTP reply", AuthChoice::Auto, {"2.7.0 Authentication successful\r\n", kBye}, "PLAIN", plain + "QUIT\r\n",
         false, "2:SMTP authentication failed", SmtpFailure::ProtocolViolation, "AUTH PLAIN (hidden)"},
        {"login: no prompt", AuthChoice::Auto, {"504 5.5.4 not here\r\n", kBye}, "LOGIN", "AUTH LOGIN\r\nQUIT\r\n", false,
         "504:SMTP authentication failed", SmtpFailure::AuthRefused, "AUTH LOGIN"},
        {"no AUTH offered", AuthChoice::Auto, {kBye}, "", "QUIT\r\n", false, "Authentication not available",
         SmtpFailure::NoAuthMechanism, ""},
        {"nothing auto may use", AuthChoice::Auto, {kBye}, "CRAM-MD5 XOAUTH2", "QUIT\r\n", false,
         "Authentication not available", SmtpFailure::NoAuthMechanism, ""},
        {"named mechanism not offered", AuthChoice::OAuthBearer, {kBye}, "PLAIN XOAUTH2", "QUIT\r\n", false,
         "Authentication not available", SmtpFailure::NoAuthMechanism, ""},
        // RFC 7628 section 3.2.3 and the XOAUTH2 documentation: the error report is answered with the empty
        // response, and the final reply is the refusal.
        {"xoauth2 error report", AuthChoice::XOAuth2, {"334 " + kErrorReport + "\r\n", "535 5.7.8 bad token\r\n", kBye},
         "XOAUTH2", "AUTH XOAUTH2 dXNlcj10aW0BYXV0aD1CZWFyZXIgdGFuc3RhYWZ0YW5zdGFhZgEB\r\n\r\nQUIT\r\n", false,
         "535:SMTP authentication failed", SmtpFailure::AuthRefused, "AUTH XOAUTH2 (hidden)|"},
        {"oauthbearer error report over two lines", AuthChoice::OAuthBearer,
         {"334-" + kErrorReport.substr(0, 20) + "\r\n334 " + kErrorReport.substr(20) + "\r\n", "535 5.7.8 bad token\r\n", kBye},
         "OAUTHBEARER",
         "AUTH OAUTHBEARER bixhPXRpbSwBaG9zdD1teC5leGFtcGxlAXBvcnQ9NDY1AWF1dGg9QmVhcmVyIHRhbnN0YWFmdGFuc3RhYWYBAQ==\r\n"
         "AQ==\r\nQUIT\r\n",
         false, "535:SMTP authentication failed", SmtpFailure::AuthRefused, "AUTH OAUTHBEARER (hidden)|AQ=="},
        // A server that wants more than PLAIN has to give is out of step: the exchange is cancelled.
        {"plain challenged again", AuthChoice::Plain, {"334 \r\n", "501 5.7.0 Auth aborted\r\n", kBye}, "PLAIN",
         plain + "*\r\nQUIT\r\n", false, "501:SMTP authentication failed", SmtpFailure::AuthRefused,
         "AUTH PLAIN (hidden)|*"},
        // A server that quotes the secret back: its words are kept with the secret hidden.
        {"secret quoted back", AuthChoice::Auto, {"535 5.7.8 bad password " + kPassword + " for AHRpbQB0YW5zdGFhZnRhbnN0YWFm\r\n", kBye},
         "PLAIN", plain + "QUIT\r\n", false, "535:SMTP authentication failed", SmtpFailure::AuthRefused,
         "AUTH PLAIN (hidden)"},
        {"connection lost", AuthChoice::Auto, {}, "PLAIN", plain, false, "Socket Error", SmtpFailure::Timeout,
         "AUTH PLAIN (hidden)"},
    };
}
// clang-format on

struct Session {
    bool connected;
    std::string written;  // after the EHLO line
    std::vector<std::string> trace;
    std::string lastError, detail, replyText, serverErrorReport;
    SmtpFailure failure;
};

Session RunSession(std::vector<std::string> replies, std::size_t pieceSize, TlsMode mode, const std::string& user,
                   const std::string& secret, AuthChoice choice) {
    auto transport = std::make_unique<ScriptedTransport>(std::move(replies), pieceSize);
    const auto log = transport->Log();
    SmtpClient client("mx.example", 465, std::move(transport));
    client.SetTls(mode);
    client.SetTimeout(std::chrono::milliseconds(200));
    client.SetCredentials(user, Secret(secret), choice);
    Session session;
    client.SetTrace([&](TraceEvent, std::string_view line) { session.trace.emplace_back(line); });
    session.connected = client.Connect();
    const std::string hello = (mode == TlsMode::Off ? "HELO " : "EHLO ") + LocalHostName() + "\r\n";
    session.written = log->written.starts_with(hello) ? log->written.substr(hello.size()) : "<no " + hello + ">";
    session.lastError = client.GetLastErrorText();
    session.detail = client.GetLastFailureDetail();
    session.replyText = client.GetLastReplyText();
    session.serverErrorReport = client.GetLastError().serverErrorReport;
    session.failure = client.GetLastFailure();
    return session;
}

void ExpectNoSecret(const Session& session, const std::string& what) {
    for (const std::string& form : kSecretForms) {
        for (const std::string& line : session.trace)
            EXPECT_EQ(line.find(form), std::string::npos) << what << ": " << line;
        for (const std::string* text :
             {&session.lastError, &session.detail, &session.replyText, &session.serverErrorReport}) {
            EXPECT_EQ(text->find(form), std::string::npos) << what << ": " << *text;
        }
    }
}

TEST(SmtpAuth, ExchangesAndRefusalsInPiecesOfEverySize) {
    for (const AuthCase& c : Cases()) {
        for (const std::size_t piece : {1, 3, 7, 4096}) {
            const std::string what = std::string(c.name) + ", pieces of " + std::to_string(piece);
            std::vector<std::string> replies{kGreeting, EhloOffering(c.offered)};
            replies.insert(replies.end(), c.replies.begin(), c.replies.end());
            const Session session = RunSession(replies, piece, TlsMode::Implicit, kUser, kPassword, c.choice);
            EXPECT_EQ(session.connected, c.connects) << what;
            EXPECT_EQ(session.written, c.written) << what;
            EXPECT_EQ(session.lastError, c.lastError) << what;
            EXPECT_EQ(session.failure, c.failure) << what;
            // The lines the client sent from AUTH on, as the trace showed them.
            std::string shown;
            bool inAuth = false;
            for (std::size_t i = 0; i < session.trace.size(); ++i) {
                const std::string& line = session.trace[i];
                if (line.starts_with("AUTH")) inAuth = true;
                if (!inAuth || line == "QUIT" || line.starts_with("2") || line.starts_with("3") ||
                    line.starts_with("4") || line.starts_with("5")) {
                    continue;
                }
                shown += (shown.empty() ? "" : "|") + line;
            }
            EXPECT_EQ(shown, c.trace) << what;
            ExpectNoSecret(session, what);
        }
    }
}

TEST(SmtpAuth, RefusalsSayWhy) {
    const Session report =
        RunSession({kGreeting, EhloOffering("XOAUTH2"), "334 " + kErrorReport + "\r\n", "535 no\r\n", kBye}, 4096,
                   TlsMode::Implicit, kUser, kPassword, AuthChoice::XOAuth2);
    EXPECT_NE(report.detail.find(R"(its error report: {"status":"invalid_token","scope":"mail"})"), std::string::npos)
        << report.detail;
    EXPECT_EQ(report.serverErrorReport, R"({"status":"invalid_token","scope":"mail"})");
    // A report that quotes the token back keeps it hidden, as every other text of the server does.
    const Session quotedReport = RunSession(
        {kGreeting, EhloOffering("XOAUTH2"),
         "334 eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIiwidG9rZW4iOiJ0YW5zdGFhZnRhbnN0YWFmIn0=\r\n", "535 no\r\n", kBye},
        4096, TlsMode::Implicit, kUser, kPassword, AuthChoice::XOAuth2);
    EXPECT_EQ(quotedReport.serverErrorReport, R"x({"status":"invalid_token","token":"(hidden)"})x");
    const Session offer = RunSession({kGreeting, EhloOffering("CRAM-MD5 XOAUTH2"), kBye}, 4096, TlsMode::Implicit,
                                     kUser, kPassword, AuthChoice::Auto);
    EXPECT_EQ(offer.detail, "the server offers AUTH CRAM-MD5 XOAUTH2, none of them allowed here");
    const Session quoted = RunSession({kGreeting, EhloOffering("PLAIN"), "535 wrong: " + kPassword + "\r\n", kBye},
                                      4096, TlsMode::Implicit, kUser, kPassword, AuthChoice::Auto);
    EXPECT_NE(quoted.detail.find("535 wrong: (hidden)"), std::string::npos) << quoted.detail;
    EXPECT_EQ(quoted.serverErrorReport, "") << "a refusal without a report";
}

// A server may quote the secret, or base64 of it alone, in any reply of the session: in the refusal of the
// login, and in a reply long after it.
TEST(SmtpAuth, SecretQuotedAnywhereInTheSessionStaysHidden) {
    // Base64 of the password alone is none of PLAIN's responses, yet a server may show it.
    const Session refused =
        RunSession({kGreeting, EhloOffering("PLAIN"), "535 5.7.8 not dGFuc3RhYWZ0YW5zdGFhZg==\r\n", kBye}, 4096,
                   TlsMode::Implicit, kUser, kPassword, AuthChoice::Auto);
    EXPECT_NE(refused.detail.find("535 5.7.8 not (hidden)"), std::string::npos) << refused.detail;
    EXPECT_EQ(refused.replyText, "535 5.7.8 not (hidden)");
    ExpectNoSecret(refused, "535 quoting base64 of the password");

    Session later;  // outlives the client, whose last QUIT is traced too
    auto transport = std::make_unique<ScriptedTransport>(
        std::vector<std::string>{kGreeting, EhloOffering("PLAIN"), "235 ok\r\n",
                                 "550 5.7.1 " + kPassword + " is a leaked password\r\n", "250 reset\r\n", kBye},
        4096);
    SmtpClient client("mx.example", 465, std::move(transport));
    client.SetTls(TlsMode::Implicit);
    client.SetTimeout(std::chrono::milliseconds(200));
    client.SetCredentials(kUser, Secret(kPassword), AuthChoice::Auto);
    client.SetTrace([&](TraceEvent, std::string_view line) { later.trace.emplace_back(line); });
    ASSERT_TRUE(client.Connect());
    MailMessage message;
    message.sender = "tim@example.org";
    message.subject = "Hi";
    message.AppendRecipient("bob@example.org", "", RecipientKind::To);
    EXPECT_FALSE(client.SendMessage(&message));
    later.lastError = client.GetLastErrorText();
    later.detail = client.GetLastFailureDetail();
    later.replyText = client.GetLastReplyText();
    EXPECT_EQ(later.replyText, "550 5.7.1 (hidden) is a leaked password");
    EXPECT_NE(later.detail.find("(hidden) is a leaked password"), std::string::npos) << later.detail;
    ExpectNoSecret(later, "550 quoting the password");
    EXPECT_NE(std::find(later.trace.begin(), later.trace.end(), "550 5.7.1 (hidden) is a leaked password"),
              later.trace.end());
}

TEST(SmtpAuth, CredentialsNeverLeaveWithoutTls) {
    // A plain session: the client refuses before anything of the credentials goes out, and says goodbye.
    const Session session =
        RunSession({kGreeting, "250 mx.example\r\n", kBye}, 4096, TlsMode::Off, kUser, kPassword, AuthChoice::Auto);
    EXPECT_FALSE(session.connected);
    EXPECT_EQ(session.written, "QUIT\r\n");
    EXPECT_EQ(session.lastError, "Authentication needs TLS");
    EXPECT_EQ(session.failure, SmtpFailure::NoSecureSession);
}

TEST(SmtpAuth, CredentialsAMechanismCannotCarryAreNotSent) {
    const Session session = RunSession({kGreeting, EhloOffering("PLAIN"), kBye}, 4096, TlsMode::Implicit, kUser,
                                       std::string("pass\0word", 9), AuthChoice::Auto);
    EXPECT_FALSE(session.connected);
    EXPECT_EQ(session.written, "QUIT\r\n");
    EXPECT_EQ(session.lastError, "Invalid credentials");
    EXPECT_EQ(session.failure, SmtpFailure::NoAuthMechanism);
    EXPECT_EQ(session.detail, "the password holds a NUL byte, which PLAIN cannot carry");
}

TEST(SmtpAuth, LongInitialResponseWaitsForAnEmptyChallenge) {
    // RFC 4954 section 4: the AUTH command line must stay within 512 bytes; a long token goes on its own line.
    const std::string token(600, 'T');
    const std::vector<Secret> responses = SaslResponses(AuthMechanism::XOAuth2, {kUser, token, "mx.example", 465});
    const std::string response(responses.at(0).View());
    const Session session = RunSession({kGreeting, EhloOffering("XOAUTH2"), "334 \r\n", "235 ok\r\n"}, 7,
                                       TlsMode::Implicit, kUser, token, AuthChoice::XOAuth2);
    EXPECT_TRUE(session.connected) << session.lastError << ": " << session.detail;
    EXPECT_EQ(session.written, "AUTH XOAUTH2\r\n" + response + "\r\n");
    for (const std::string& line : session.trace) {
        EXPECT_EQ(line.find(token), std::string::npos);
        EXPECT_EQ(line.find(response), std::string::npos);
    }
    // At the limit: NUL "tim" NUL and 367 bytes of password make 372 bytes, 496 in base64, and a command
    // line of 509 bytes; one byte more takes another group of 4 and 513 bytes.
    for (const std::size_t length : {367u, 368u}) {
        const Session atLimit = RunSession({kGreeting, EhloOffering("PLAIN"), "334 \r\n", "235 ok\r\n"}, 4096,
                                           TlsMode::Implicit, kUser, std::string(length, 'p'), AuthChoice::Auto);
        EXPECT_TRUE(atLimit.connected) << length;
        const std::size_t firstLine = atLimit.written.find("\r\n") + 2;
        if (length == 367) {
            EXPECT_EQ(firstLine, 509u);
            EXPECT_TRUE(atLimit.written.starts_with("AUTH PLAIN A")) << atLimit.written.substr(0, 20);
        } else {
            EXPECT_EQ(atLimit.written.substr(0, firstLine), "AUTH PLAIN\r\n");
        }
    }
}

TEST(SmtpAuth, NoLoginWithoutCredentials) {
    // Credentials with an empty user: no AUTH, even where the server offers it.
    const Session session =
        RunSession({kGreeting, EhloOffering("PLAIN")}, 4096, TlsMode::Implicit, "", kPassword, AuthChoice::Auto);
    EXPECT_TRUE(session.connected);
    EXPECT_EQ(session.written, "");
}

// A secret that may prompt a user (a password command) is fetched once the session has earned it: TLS up, the
// certificate verified, a mechanism agreed on, just before AUTH. A session refused before never asks for it;
// a supplier that fails ends the session with QUIT and sends nothing of the credentials.
TEST(SmtpAuth, SuppliedSecretIsFetchedOnlyJustBeforeAuth) {
    const std::string starttlsOffer = "250-mx.example\r\n250-STARTTLS\r\n250 8BITMIME\r\n";
    const std::string plain = "AUTH PLAIN AHRpbQB0YW5zdGFhZnRhbnN0YWFm\r\n";
    struct Case {
        const char* name;
        TlsMode mode;
        std::vector<std::string> replies;
        TlsStatus tls;        // what the handshake comes to
        const char* problem;  // the supplier's, empty: it gives the password
        bool asked;           // the supplier was called
        std::string written;  // after the first EHLO or HELO
        const char* lastError;
        SmtpFailure failure;
    };
    // clang-format off
    const Case cases[] = {
        {"implicit TLS", TlsMode::Implicit, {kGreeting, EhloOffering("PLAIN"), "235 ok\r\n"}, TlsStatus::Ok, "", true,
         plain, "OK", SmtpFailure::None},
        {"after STARTTLS", TlsMode::StartTls, {kGreeting, starttlsOffer, "220 go\r\n", EhloOffering("PLAIN"),
         "235 ok\r\n"}, TlsStatus::Ok, "", true, "STARTTLS\r\nEHLO " + LocalHostName() + "\r\n" + plain, "OK",
         SmtpFailure::None},
        {"STARTTLS not offered", TlsMode::StartTls, {kGreeting, EhloOffering("PLAIN"), kBye}, TlsStatus::Ok, "",
         false, "QUIT\r\n", "Server does not offer STARTTLS", SmtpFailure::NoSecureSession},
        {"certificate refused", TlsMode::Implicit, {kGreeting, EhloOffering("PLAIN")}, TlsStatus::NotVerified, "",
         false, "<no EHLO>", "Certificate not accepted", SmtpFailure::NoSecureSession},
        {"no TLS", TlsMode::Off, {kGreeting, "250 mx.example\r\n", kBye}, TlsStatus::Ok, "", false, "QUIT\r\n",
         "Authentication needs TLS", SmtpFailure::NoSecureSession},
        {"no mechanism allowed", TlsMode::Implicit, {kGreeting, EhloOffering("CRAM-MD5"), kBye}, TlsStatus::Ok, "",
         false, "QUIT\r\n", "Authentication not available", SmtpFailure::NoAuthMechanism},
        {"supplier fails", TlsMode::Implicit, {kGreeting, EhloOffering("PLAIN"), kBye}, TlsStatus::Ok,
         "run.ini: \"password_command\" exited with status 1", true, "QUIT\r\n", "Secret not available",
         SmtpFailure::SecretUnavailable},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto transport = std::make_unique<ScriptedTransport>(c.replies, 4096);
        if (c.tls != TlsStatus::Ok) transport->SetTlsResult({c.tls, "certificate for mx.example is not trusted", {}});
        const auto log = transport->Log();
        SmtpClient client("mx.example", 465, std::move(transport));
        client.SetTls(c.mode);
        client.SetTimeout(std::chrono::milliseconds(200));
        int asked = 0;
        bool verifiedFirst = false;
        client.SetCredentials(
            kUser,
            [&](std::string& problem) {
                ++asked;
                verifiedFirst = client.IsSecure() && log->written.find("AUTH") == std::string::npos;
                problem = c.problem;
                return Secret(problem.empty() ? kPassword : std::string());
            },
            AuthChoice::Auto);
        const bool connected = client.Connect();
        EXPECT_EQ(connected, c.failure == SmtpFailure::None) << c.name;
        EXPECT_EQ(asked, c.asked ? 1 : 0) << c.name;
        if (c.asked) {
            EXPECT_TRUE(verifiedFirst) << c.name;
        }
        const std::string hello = (c.mode == TlsMode::Off ? "HELO " : "EHLO ") + LocalHostName() + "\r\n";
        EXPECT_EQ(log->written.starts_with(hello) ? log->written.substr(hello.size()) : "<no EHLO>", c.written)
            << c.name;
        EXPECT_EQ(client.GetLastErrorText(), c.lastError) << c.name;
        EXPECT_EQ(client.GetLastFailure(), c.failure) << c.name;
        if (*c.problem != '\0') {
            EXPECT_EQ(client.GetLastFailureDetail(), c.problem) << c.name;
        }
        EXPECT_FALSE(client.GetAuthMechanism() && !c.asked) << c.name;
        if (connected) client.Disconnect();
    }
}

}  // namespace
}  // namespace postrix
