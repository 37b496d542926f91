// The AUTH step of SmtpClient::Connect (SMTP AUTH, RFC 4954; see the top of client.h): the mechanism
// chosen from the server's list, the exchange, and a secret that never reaches a trace, a failure text or
// a reply kept.
#include <string>
#include <utility>
#include <vector>

#include "postrix/smtp/client.h"

namespace postrix {

namespace {

// `reply` with every quoted form of the secret shown as "(hidden)". The reply is hidden as one text, so
// that a secret quoted across a line break the reader split on is hidden whole.
SmtpReply HiddenReply(const SmtpReply& reply, const std::vector<std::string_view>& forms) {
    const std::string shown = HideSecrets(reply.Text(), forms);
    SmtpReply hidden;
    hidden.code = reply.code;
    hidden.enhanced = reply.enhanced;
    for (std::size_t at = 0;;) {
        const std::size_t end = shown.find('\n', at);
        hidden.lines.push_back(shown.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    if (reply.lines.empty()) hidden.lines.clear();
    return hidden;
}

}  // namespace

void SmtpClient::SetCredentials(std::string user, Secret secret, AuthChoice choice) {
    authUser_ = std::move(user);
    authSecret_ = std::move(secret);
    authSupplier_ = nullptr;
    authChoice_ = choice;
}

void SmtpClient::SetCredentials(std::string user, SecretSupplier supplier, AuthChoice choice) {
    authUser_ = std::move(user);
    authSecret_ = Secret();
    authSupplier_ = std::move(supplier);
    authChoice_ = choice;
}

bool SmtpClient::Authenticate() {
    // This exchange uses the secret up: it is wiped when this returns, whatever happened.
    Secret secret = std::move(authSecret_);
    SecretSupplier supplier = std::move(authSupplier_);
    authSupplier_ = nullptr;
    authMechanism_.reset();
    if (!secure_) {
        Fail("Authentication needs TLS", SmtpFailure::NoSecureSession,
             "credentials are sent only over TLS, and this session has none; use STARTTLS or implicit TLS");
        QuitKeepingFailure();
        return false;
    }
    const std::vector<std::string>& offered = extensions_.Parameters("AUTH");
    const std::optional<AuthMechanism> mechanism = ChooseAuthMechanism(offered, authChoice_);
    if (!mechanism) {
        std::string names;
        for (const std::string& name : offered) names += " " + name;
        Fail("Authentication not available", SmtpFailure::NoAuthMechanism,
             !extensions_.Has("AUTH") ? std::string("the server offers no AUTH")
                                      : "the server offers AUTH" + DetailText(names) + ", none of them allowed here");
        QuitKeepingFailure();
        return false;
    }
    // Only now, with the server verified and a way to log in agreed on, may the secret be fetched: its
    // supplier may prompt a user or unlock a keyring, which a wrong or unverified server must never cause.
    if (supplier) {
        std::string problem;
        secret = supplier(problem);
        if (!problem.empty()) {
            Fail(kSecretUnavailable, SmtpFailure::SecretUnavailable, std::move(problem));
            QuitKeepingFailure();
            return false;
        }
    }
    authMechanism_ = mechanism;
    const SaslCredentials credentials{authUser_, secret.View(), serverName_, port_};
    const std::string problem = SaslCredentialProblem(*mechanism, credentials);
    if (!problem.empty()) {
        // No mechanism on offer can carry them: as good as none on offer, and no retry will change that.
        Fail("Invalid credentials", SmtpFailure::NoAuthMechanism, problem);
        QuitKeepingFailure();
        return false;
    }
    const std::vector<Secret> responses = SaslResponses(*mechanism, credentials);
    const std::string name(AuthMechanismName(*mechanism));

    // Whatever the server says during the exchange is shown with any quoted form of the secret hidden.
    std::vector<std::string_view> forms{secret.View()};
    for (const Secret& response : responses) forms.push_back(response.View());
    scrub_.Keep(secret.View(), forms);
    struct TraceRestorer {
        TraceSink& trace;
        TraceSink plain;
        ~TraceRestorer() { trace = std::move(plain); }
    } restorer{trace_, trace_};
    if (restorer.plain) {
        trace_ = [&](TraceEvent event, std::string_view line) { restorer.plain(event, HideSecrets(line, forms)); };
    }

    const auto stepAfter = [&](std::size_t response) {
        return response + 1 == responses.size() ? SmtpStep::Auth : SmtpStep::AuthPrompt;
    };
    // RFC 4954 section 4: an initial response that would make the command longer than a command line may
    // be goes after an empty challenge instead.
    const bool initial = SendsInitialResponse(*mechanism) &&
                         name.size() + responses[0].Size() + 8 <= kMaxAuthCommandLine;  // "AUTH " " " CR LF
    std::size_t next = 0;
    bool accepted = initial ? SecretCommand({"AUTH ", name, " ", responses[next].View()}, "AUTH " + name + " (hidden)",
                                            stepAfter(next))
                            : Command("AUTH " + name + "\r\n", SmtpStep::AuthPrompt);
    if (initial) ++next;
    for (; accepted && next < responses.size(); ++next) {
        accepted = SecretCommand({responses[next].View()}, "(hidden)", stepAfter(next));
    }
    // A challenge where none was due: the OAuth mechanisms' error report, or a server out of step. It is
    // answered as the mechanism requires, and the server's final reply tells the outcome.
    std::optional<std::string> report;
    if (!accepted && IsReplyFailure(lastError_.kind) && lastError_.reply.code == 334) {
        report = DecodeChallenge(ChallengeText(lastError_.reply));
        accepted = Command(std::string(ExtraChallengeResponse(*mechanism)) + "\r\n", SmtpStep::Auth);
        if (!accepted && report) lastError_.detail += "; its error report: " + DetailText(*report);
    }
    lastError_.reply = HiddenReply(lastError_.reply, forms);
    if (accepted) return true;

    lastError_.detail = HideSecrets(lastError_.detail, forms);
    if (report) lastError_.serverErrorReport = HideSecrets(*report, forms);
    if (IsReplyFailure(lastError_.kind)) {
        if (IsPermanentCode(lastError_.reply.code)) lastError_.kind = SmtpFailure::AuthRefused;
        QuitKeepingFailure();
    }
    return false;
}

bool SmtpClient::SecretCommand(std::initializer_list<std::string_view> parts, std::string_view traceAs, SmtpStep step) {
    Secret line;
    for (const std::string_view part : parts) line.Append(part);
    line.Append("\r\n");
    if (!Send(line.View(), step, traceAs)) return false;
    return ReadStepReply(step);
}

}  // namespace postrix
