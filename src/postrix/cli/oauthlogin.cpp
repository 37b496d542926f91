#include "postrix/cli/oauthlogin.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "postrix/config/configsearch.h"
#include "postrix/config/oauthsettings.h"
#include "postrix/oauth/tokenfile.h"
#include "postrix/report/console.h"
#include "postrix/sys/clock.h"
#include "postrix/sys/filepermissions.h"
#include "postrix/sys/hardening.h"
#include "postrix/sys/profilefile.h"
#include "postrix/sys/trustedfile.h"
#include "postrix/text/asciitext.h"

extern char** environ;

namespace postrix {

namespace {

constexpr const char* kSection = "options";
// How long the browser flow waits for the user to finish in the browser.
constexpr std::chrono::minutes kBrowserWait(5);
// How long the login waits for the token file's lock: a send may hold it for a client secret command and a
// refresh of a minute each.
constexpr std::chrono::minutes kTokenLockWait(3);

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
    // The settings file: --config, else the one argument, else the one FindSettingsFile finds.
    if (line.positional.size() > (line.configFile ? 0u : 1u)) {
        Print(UsageText());
        Diagnose("--login takes at most one argument, the settings file");
        return Outcome::UsageError;
    }
    std::string error;
    std::string file;
    if (line.configFile) {
        file = *line.configFile;
    } else if (!line.positional.empty()) {
        file = line.positional[0];
    } else if (const std::optional<std::string> found = FindSettingsFile(error)) {
        file = *found;
    } else {
        return LoginFailed(Outcome::SettingsError, error);
    }
    // Before the file is read: it may hold the client secret, and the tokens come later; none of them may
    // reach a core file, or another process of the user that attaches to this one.
    if (std::string why; !KeepSecretsOutOfCoreFiles(why)) {
        return LoginFailed(Outcome::StartupFailure, "cannot keep secrets out of core files: " + why);
    }
    std::string text;
    FileAccess access;
    if (!ReadProfileText(file, text, error, &access)) {
        return LoginFailed(Outcome::SettingsError, "cannot read settings file " + file + ": " + error);
    }
    const ProfileFile profile = ProfileFile::Parse(text);
    WipeString(text);
    // The account's own oauth2_* keys when it has them, as a send with --account reads them; else [options].
    const std::string account = line.account.value_or("");
    const bool accountLogin = !account.empty() && !EqualsIgnoringCase(account, kSection);
    if (accountLogin && !profile.HasSection(account)) {
        return LoginFailed(Outcome::SettingsError, file + ": there is no section [" + account + "]");
    }
    const std::string section = accountLogin && HasOAuthSettings(profile, account) ? account : kSection;
    if (!HasOAuthSettings(profile, section)) {
        return LoginFailed(Outcome::SettingsError,
                           file + ": section [" + section + "] has no oauth2_* keys, so there is nothing to log in to");
    }
    // Checked on the file that was read, as a send checks it: whoever can read the client secret, or change
    // the command that gives it, can act as this client.
    const auto present = [&](const char* key) {
        std::optional<std::string> value = profile.Find(section, key);
        const bool found = value && !value->empty();
        if (value) WipeString(*value);
        return found;
    };
    const std::optional<TrustedFile> guarded =
        present("oauth2_client_secret")           ? std::optional(TrustedFile::ClientSecret)
        : present("oauth2_client_secret_command") ? std::optional(TrustedFile::ClientSecretCommand)
                                                  : std::nullopt;
    if (guarded) {
        const std::string wrong = ReadFileProblem(*guarded, file, access);
        if (!wrong.empty()) return LoginFailed(Outcome::SettingsError, wrong);
    }
    std::optional<OAuthSettings> oauth = LoadOAuthSettings(profile, section, file, error);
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
    const std::optional<TokenFileLock> lock = TokenFileLock::Acquire(oauth->tokenFile, kTokenLockWait, error);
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
