#include "postrix/cli/oauthlogin.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

#include "postrix/cli/console.h"
#include "postrix/cli/oauthsettings.h"
#include "postrix/oauth/tokenfile.h"
#include "postrix/sys/clock.h"
#include "postrix/sys/profilefile.h"

extern char** environ;

namespace postrix {

namespace {

constexpr const char* kSection = "options";
// How long the browser flow waits for the user to finish in the browser.
constexpr std::chrono::minutes kBrowserWait(5);

Outcome LoginFailed(Outcome outcome, const std::string& problem) {
    Print("Login failed.\n");
    Diagnose(problem);
    return outcome;
}

// Opens `url` with xdg-open when there is a display to open it on; its output is not ours to show. Not
// waited for: a browser started by it may live on, and the URL is printed in any case.
void OpenInBrowser(const std::string& url) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) return;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = "xdg-open";
    std::string argument = url;
    char* const arguments[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "xdg-open", &actions, nullptr, arguments, environ) == 0) {
        int status = 0;
        ::waitpid(child, &status, WNOHANG);
    }
    posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

Outcome RunLogin(const CommandLine& line) {
    if (line.positional.size() != 1) {
        Print(UsageText());
        Diagnose("--login takes one argument, the settings file");
        return Outcome::UsageError;
    }
    const std::string& file = line.positional[0];
    std::string text;
    std::string error;
    if (!ReadProfileText(file, text, error)) {
        return LoginFailed(Outcome::SettingsError, "cannot read settings file " + file + ": " + error);
    }
    const ProfileFile profile = ProfileFile::Parse(text);
    WipeString(text);
    if (!HasOAuthSettings(profile, kSection)) {
        return LoginFailed(Outcome::SettingsError, file + ": section [" + std::string(kSection) +
                                                       "] has no oauth2_* keys, so there is nothing to log in to");
    }
    std::optional<OAuthSettings> oauth = LoadOAuthSettings(profile, kSection, file, error);
    if (!oauth) return LoginFailed(Outcome::SettingsError, error);
    error = RunClientSecretCommand(*oauth, file, std::chrono::seconds(60));
    if (!error.empty()) return LoginFailed(Outcome::SettingsError, error);

    const OAuthClient& client = oauth->client;
    LoginResult result;
    if (oauth->provider == "microsoft" || !client.endpoints.deviceUrl.empty()) {
        result = DeviceLogin(
            client,
            [](const DeviceAuthorization& device) {
                Print("To log in, open " + device.verificationUri + " and enter the code " + device.userCode + "\n" +
                      (device.verificationUriComplete.empty() ? std::string()
                                                              : "(or open " + device.verificationUriComplete + ")\n") +
                      "Waiting for the login...\n");
            },
            [](std::chrono::seconds wait) { std::this_thread::sleep_for(wait); });
    } else {
        result = BrowserLogin(
            client,
            [](const std::string& url) {
                Print("To log in, open this address in a browser:\n" + url + "\nWaiting for the login...\n");
                OpenInBrowser(url);
            },
            kBrowserWait);
    }
    if (!result.reply.ok) {
        return LoginFailed(result.refused ? Outcome::CredentialsRefused : Outcome::TemporaryFailure, result.problem);
    }
    if (result.reply.refreshToken.Empty()) {
        return LoginFailed(Outcome::CredentialsRefused,
                           "the provider gave no refresh token, so postrix could not renew the access token" +
                               std::string(oauth->provider == "microsoft" ? " (the scope needs offline_access)" : ""));
    }
    TokenSet tokens;
    tokens.refreshToken = std::move(result.reply.refreshToken);
    tokens.accessToken = std::move(result.reply.accessToken);
    tokens.expiresAt = ExpiryOf(CurrentTime(), result.reply.expiresIn);
    const std::optional<TokenFileLock> lock = TokenFileLock::Acquire(oauth->tokenFile, error);
    if (!lock) {
        return LoginFailed(Outcome::TemporaryFailure, "OAuth2 token file: " + error);
    }
    if (!WriteTokenFile(oauth->tokenFile, tokens, error)) {
        return LoginFailed(Outcome::TemporaryFailure, "cannot keep the OAuth2 tokens: " + error);
    }
    Print("Logged in. The tokens are kept in " + oauth->tokenFile + "\n");
    return Outcome::LoggedIn;
}

}  // namespace postrix
