#include "postrix/delivery/oauthsend.h"

#include <chrono>
#include <utility>

#include "postrix/delivery/delivery.h"
#include "postrix/oauth/tokenfile.h"
#include "postrix/report/trace.h"
#include "postrix/sys/clock.h"

namespace postrix {

namespace {

DeliveryReport Failure(Outcome outcome, std::string text) {
    DeliveryReport report;
    report.outcome = outcome;
    report.diagnostics.push_back(std::move(text));
    return report;
}

std::string LoginHint(const std::string& settingsFile) { return "run: postrix --login " + settingsFile; }

void Note(const RunSettings& settings, const std::string& text) {
    if (settings.verbose) ShowTraceLine(TraceEvent::Note, text);
}

}  // namespace

std::optional<DeliveryReport> ObtainAccessToken(RunSettings& settings, const std::string& settingsFile,
                                                const Secret* refused) {
    OAuthSettings& oauth = *settings.oauth;
    const std::string& path = oauth.tokenFile;
    const auto usable = [&](const TokenSet& tokens) {
        return AccessTokenUsable(tokens, CurrentTime()) &&
               (refused == nullptr || tokens.accessToken.View() != refused->View());
    };
    const auto readFailure = [&](const TokenFileRead& read) {
        if (read.fault == TokenFileFault::Missing) {
            return Failure(Outcome::CredentialsRefused,
                           "no OAuth2 tokens yet (" + read.problem + "); " + LoginHint(settingsFile));
        }
        return Failure(Outcome::SettingsError, "OAuth2 token file " + read.problem);
    };

    TokenFileRead read = ReadTokenFile(path);
    if (!read.tokens) return readFailure(read);
    if (usable(*read.tokens)) {
        Note(settings, "OAuth2 access token from " + path + ": (hidden)");
        settings.password = std::move(read.tokens->accessToken);
        return std::nullopt;
    }

    // Two runs at once must not both spend the refresh token (a rotating server would then refuse the
    // second, and one of the new tokens would be lost): the second waits here and finds the first's result.
    // The first holds the lock for its client secret command and its refresh, each bounded by `limit`; a
    // holder that takes longer is stuck, or another user's, and this run gives up rather than hang.
    const std::chrono::milliseconds limit =
        settings.timeout ? std::chrono::milliseconds(*settings.timeout) : SmtpTimeouts{}.connect;
    std::string error;
    const std::optional<TokenFileLock> lock = TokenFileLock::Acquire(path, 2 * limit, error);
    if (!lock) return Failure(Outcome::TemporaryFailure, "OAuth2 token file: " + error);
    read = ReadTokenFile(path);
    if (!read.tokens) return readFailure(read);
    TokenSet& tokens = *read.tokens;
    if (usable(tokens)) {
        Note(settings, "OAuth2 access token from " + path + ", refreshed by another run: (hidden)");
        settings.password = std::move(tokens.accessToken);
        return std::nullopt;
    }

    const std::string problem = RunClientSecretCommand(oauth, settingsFile, limit);
    if (!problem.empty()) return Failure(Outcome::SettingsError, problem);
    oauth.client.timeout = std::chrono::duration_cast<std::chrono::seconds>(limit);
    Note(settings, "refreshing the OAuth2 access token at " + oauth.client.endpoints.tokenUrl);
    const std::int64_t asked = CurrentTime();
    TokenReply reply = RefreshAccessToken(oauth.client, tokens.refreshToken);
    if (!reply.ok) {
        const std::string why = DescribeTokenError(reply);
        if (!reply.transportError.empty() || reply.error.empty()) {
            return Failure(Outcome::TemporaryFailure, "cannot refresh the OAuth2 access token: " + why);
        }
        // Only a refused grant is mended by logging in again; a refused client is the settings' to mend.
        if (reply.error != "invalid_grant") {
            return Failure(Outcome::CredentialsRefused, "the authorization server refused the refresh (" + why +
                                                            "); check oauth2_client_id and the client secret");
        }
        return Failure(Outcome::CredentialsRefused,
                       "the OAuth2 refresh token was refused (" + why + "); " + LoginHint(settingsFile));
    }
    // The lifetime counts from when the request went out, not from when the reply came: never longer
    // than the server meant.
    if (!reply.refreshToken.Empty()) tokens.refreshToken = std::move(reply.refreshToken);
    tokens.accessToken = std::move(reply.accessToken);
    tokens.expiresAt = ExpiryOf(asked, reply.expiresIn);
    if (!WriteTokenFile(path, tokens, error)) {
        return Failure(Outcome::TemporaryFailure, "cannot keep the refreshed OAuth2 tokens: " + error);
    }
    Note(settings, "OAuth2 access token refreshed and kept in " + path + ": (hidden)");
    settings.password = std::move(tokens.accessToken);
    return std::nullopt;
}

DeliveryReport DeliverWithOAuth(RunSettings& settings, const std::string& settingsFile,
                                const std::function<DeliveryReport(RunSettings&)>& deliver) {
    if (std::optional<DeliveryReport> failure = ObtainAccessToken(settings, settingsFile)) return std::move(*failure);
    const Secret used(settings.password.View());
    DeliveryReport report = deliver(settings);
    // A token refused as invalid (revoked, or expired early) is worth one new one; a refusal of another kind
    // (a wrong user, a scope missing) would only be refused again.
    if (report.outcome != Outcome::CredentialsRefused || !ReportsInvalidToken(report.serverErrorReport)) return report;
    Note(settings, "the server refused the access token as invalid; refreshing it and connecting again");
    if (std::optional<DeliveryReport> failure = ObtainAccessToken(settings, settingsFile, &used)) {
        return std::move(*failure);
    }
    return deliver(settings);
}

}  // namespace postrix
