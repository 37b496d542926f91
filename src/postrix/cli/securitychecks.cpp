#include "postrix/cli/securitychecks.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>

namespace postrix {

namespace {

std::string Lowered(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

// The keys that set up a run. "server", "from" and "subject" are not among them: mailing one of those as
// the text is what the first form of the program did, and none of them is secret.
constexpr std::string_view kSettingKeys[] = {
    "port", "timeout", "charset", "helo", "tls", "user", "auth", "cc", "bcc", "attach", "wrap",
};

// Parts of a key name that mark a secret, or a group of settings, whatever keys are added later: a key
// added for a new login method must not become mailable because this list was not updated.
constexpr std::string_view kSecretMarks[] = {"password", "secret", "token"};
constexpr std::string_view kSettingPrefixes[] = {"tls_", "oauth"};

}  // namespace

std::string MessageIdProblem(std::string_view messageId) {
    const std::string key = Lowered(messageId);
    const bool secret = std::any_of(std::begin(kSecretMarks), std::end(kSecretMarks),
                                    [&](std::string_view mark) { return key.find(mark) != std::string::npos; });
    const bool setting = std::find(std::begin(kSettingKeys), std::end(kSettingKeys), key) != std::end(kSettingKeys) ||
                         std::any_of(std::begin(kSettingPrefixes), std::end(kSettingPrefixes),
                                     [&](std::string_view prefix) { return key.starts_with(prefix); });
    if (!secret && !setting) return {};
    return "<message id> \"" + std::string(messageId) + "\" names a settings key" +
           (secret ? " that holds a secret" : "") +
           ": the message text must come from a key of its own, not from \"password\", \"password_command\" or "
           "another setting";
}

namespace {

std::string Mode(unsigned permissions) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", permissions & 07777u);
    return text;
}

const char* Holding(TrustedFile kind) {
    switch (kind) {
    case TrustedFile::Password: return " holds a password";
    case TrustedFile::Command: return " runs \"password_command\"";
    case TrustedFile::ClientKey: return " is a TLS client key";
    case TrustedFile::ClientSecret: return " holds an OAuth2 client secret";
    case TrustedFile::ClientSecretCommand: return " runs \"oauth2_client_secret_command\"";
    case TrustedFile::Module: return " is code the program loads";
    }
    return "";
}

}  // namespace

std::string TrustedFileProblem(TrustedFile kind, const std::string& file, FileAccess fileAccess,
                               const std::string& directory, FileAccess directoryAccess, unsigned user) {
    const auto trusted = [user](unsigned owner) { return owner == user || owner == 0; };
    if (!trusted(fileAccess.owner)) {
        return file + Holding(kind) + " but belongs to user id " + std::to_string(fileAccess.owner) +
               ", not to you or root; run: chown " + std::to_string(user) + " " + file;
    }
    const bool runsCommand =
        kind == TrustedFile::Command || kind == TrustedFile::ClientSecretCommand || kind == TrustedFile::Module;
    const bool readRefused = !runsCommand && ReadableByOthers(fileAccess.permissions);
    const bool writeRefused = kind != TrustedFile::ClientKey && WritableByOthers(fileAccess.permissions);
    if (readRefused || writeRefused) {
        const char* how = readRefused && writeRefused ? "read and written" : readRefused ? "read" : "written";
        const std::string fix = runsCommand ? "chmod go-w " : "chmod 600 ";
        return file + Holding(kind) + " but can be " + how + " by others (mode " + Mode(fileAccess.permissions) +
               "); run: " + fix + file;
    }
    // A directory others may write lets them swap the file for theirs, unless the sticky bit keeps them
    // from renaming or removing what is not theirs (as in /tmp).
    constexpr unsigned kSticky = 01000u;
    if (WritableByOthers(directoryAccess.permissions) && (directoryAccess.permissions & kSticky) == 0) {
        return file + Holding(kind) + " but its directory " + directory + " can be written by others (mode " +
               Mode(directoryAccess.permissions) + "), who could replace it; run: chmod go-w " + directory;
    }
    if (!trusted(directoryAccess.owner)) {
        return file + Holding(kind) + " but its directory " + directory + " belongs to user id " +
               std::to_string(directoryAccess.owner) + ", not to you or root, who could replace it";
    }
    return {};
}

std::string ReadFileProblem(TrustedFile kind, const std::string& file, FileAccess fileAccess) {
    std::string error;
    const std::optional<FileAccess> directory = DirectoryAccess(file, error);
    if (!directory) return file + ": cannot check who may change its directory: " + error;
    return TrustedFileProblem(kind, file, fileAccess, DirectoryOf(file), *directory, static_cast<unsigned>(::getuid()));
}

}  // namespace postrix
