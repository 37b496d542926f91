/*
 * Reads and checks the oauth2_* keys of one settings section into an OAuthSettings, and later
 * fills in a client secret that comes from a command. HasOAuthSettings tells whether a section has
 * any such key, and so whether LoadOAuthSettings is worth calling. LoadOAuthSettings reads every
 * key but the client secret into a local array parallel to kKeys. It then checks the provider,
 * client id, secret, endpoints, scope, CA file and token file in that order and stops at the first
 * problem. RunClientSecretCommand is meant to run after a successful load and overwrites the
 * client secret it holds.
 */
#include "postrix/config/oauthsettings.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "postrix/config/modulelibraries.h"
#include "postrix/sys/filepermissions.h"
#include "postrix/sys/inputfile.h"
#include "postrix/sys/secretcommand.h"
#include "postrix/sys/trustedfile.h"

namespace postrix {

namespace {

// The value lambda of LoadOAuthSettings finds a key's slot by its position here, so this list and
// its local values array must keep the same length and order.
constexpr const char* kKeys[] = {
    "oauth2_provider",   "oauth2_client_id",  "oauth2_client_secret", "oauth2_client_secret_command",
    "oauth2_tenant",     "oauth2_scope",      "oauth2_token_url",     "oauth2_authorize_url",
    "oauth2_device_url", "oauth2_token_file", "oauth2_ca_file",
};

// Longest value of a key here: URLs and scopes run longer than the other settings' 254.
constexpr std::size_t kMaxValue = 2048;
// Longest client secret accepted.
constexpr std::size_t kMaxClientSecret = 1024;

// An unset variable (null), an empty value and a relative path all count as not absolute, so
// DefaultTokenFile moves on to its next choice.
bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

}  // namespace

bool HasOAuthSettings(const ProfileFile& profile, std::string_view section) {
    for (const char* key : kKeys) {
        // A key set to an empty value counts as unset. The secret key is in kKeys, so a section
        // holding only oauth2_client_secret still counts.
        if (!profile.Find(section, key).value_or("").empty()) return true;
    }
    return false;
}

std::string DefaultTokenFile(std::string_view section) {
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    // For example, with XDG_STATE_HOME unset, HOME=/home/u and section "work", the result is
    // /home/u/.local/state/postrix/work.tokens.
    const std::string directory = IsAbsolute(state)  ? std::string(state)
                                  : IsAbsolute(home) ? std::string(home) + "/.local/state"
                                                     : std::string();
    if (directory.empty()) return {};
    return directory + "/postrix/" + std::string(section) + ".tokens";
}

std::optional<OAuthSettings> LoadOAuthSettings(const ProfileFile& profile, std::string_view section,
                                               const std::string& file, std::string& problem) {
    std::string values[std::size(kKeys)];
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
        // Because the secret is skipped here, its slot stays empty and the 2048 limit does not
        // apply to it; kMaxClientSecret is checked further down instead.
        if (std::string_view(kKeys[i]) == "oauth2_client_secret") continue;  // read into wiped memory below
        values[i] = profile.Find(section, kKeys[i]).value_or("");
        if (values[i].size() > kMaxValue) {
            problem = file + ": \"" + kKeys[i] + "\" is longer than " + std::to_string(kMaxValue) + " characters";
            return std::nullopt;
        }
    }
    // Returns a reference into values, so `tenant` below stays valid. A name not in kKeys would
    // silently get the provider's slot, so callers pass only names from kKeys.
    const auto value = [&](std::string_view key) -> std::string& {
        for (std::size_t i = 0; i < std::size(kKeys); ++i) {
            if (key == kKeys[i]) return values[i];
        }
        return values[0];
    };
    const auto fail = [&](std::string text) {
        problem = file + ": " + std::move(text);
        return std::nullopt;
    };

    OAuthSettings oauth;
    oauth.provider = value("oauth2_provider");
    if (oauth.provider != "google" && oauth.provider != "microsoft" && oauth.provider != "custom") {
        return fail("\"oauth2_provider\" must be google, microsoft or custom, not \"" + oauth.provider + "\"");
    }
    OAuthClient& client = oauth.client;
    client.backend = &ProgramOAuthBackend();
    client.clientId = value("oauth2_client_id");
    if (client.clientId.empty()) return fail("\"oauth2_client_id\" is missing: the id the provider gave the client");

    // The secret is read straight from the profile, not from values. It is moved into a Secret,
    // and the read copy is wiped before any check can return early.
    std::optional<std::string> secret = profile.Find(section, "oauth2_client_secret");
    if (secret && !secret->empty()) {
        client.clientSecret = Secret(*secret);
        WipeString(*secret);
        if (!value("oauth2_client_secret_command").empty()) {
            return fail("set either \"oauth2_client_secret\" or \"oauth2_client_secret_command\", not both");
        }
        if (client.clientSecret.Size() > kMaxClientSecret) return fail("\"oauth2_client_secret\" is too long");
        std::string error;
        // The settings file's permissions matter only when the secret sits in it. With a secret
        // command, RunSecretCommand supplies the secret at run time instead.
        const std::optional<unsigned> permissions = FilePermissions(file, error);
        if (!permissions) return fail("cannot check who may read it: " + error);
        if (ReadableByOthers(*permissions)) {
            char mode[16];
            // The mask keeps the permission and special bits. For example, a file of mode 0644 is
            // reported as "0644".
            std::snprintf(mode, sizeof mode, "%04o", *permissions & 07777u);
            problem = file + " holds an OAuth2 client secret but can be read by others (mode " + mode +
                      "); run: chmod 600 " + file;
            return std::nullopt;
        }
    }
    oauth.clientSecretCommand = value("oauth2_client_secret_command");

    const std::string& tenant = value("oauth2_tenant");
    if (!tenant.empty() && oauth.provider != "microsoft") return fail("\"oauth2_tenant\" is only for microsoft");
    const char* urlKeys[] = {"oauth2_token_url", "oauth2_authorize_url", "oauth2_device_url"};
    if (oauth.provider == "custom") {
        client.endpoints.tokenUrl = value("oauth2_token_url");
        client.endpoints.authorizeUrl = value("oauth2_authorize_url");
        client.endpoints.deviceUrl = value("oauth2_device_url");
        if (client.endpoints.tokenUrl.empty()) return fail("\"oauth2_token_url\" is missing (oauth2_provider=custom)");
        if (client.endpoints.authorizeUrl.empty() && client.endpoints.deviceUrl.empty()) {
            return fail("oauth2_provider=custom needs \"oauth2_authorize_url\" or \"oauth2_device_url\" to log in");
        }
        for (const char* key : urlKeys) {
            const std::string& url = value(key);
            if (!url.empty() && url.rfind("https://", 0) != 0) {
                return fail("\"" + std::string(key) + "\" must be an https:// URL, not \"" + url + "\"");
            }
        }
    } else {
        for (const char* key : urlKeys) {
            if (!value(key).empty()) return fail("\"" + std::string(key) + "\" is only for oauth2_provider=custom");
        }
        // At this point the provider can only be google or microsoft, because of the check after
        // it was read.
        client.endpoints = *KnownProvider(oauth.provider, tenant);
    }
    client.scope = value("oauth2_scope");
    if (client.scope.empty()) client.scope = client.endpoints.defaultScope;
    if (client.scope.empty()) return fail("\"oauth2_scope\" is missing (oauth2_provider=custom has no default)");

    client.caFile = value("oauth2_ca_file");
    if (!client.caFile.empty()) {
        // access runs first so that strerror gives the system's own reason. InputFile::Open then
        // catches a path that access allows but that is not a readable regular file, such as a
        // directory.
        const char* why = ::access(client.caFile.c_str(), R_OK) != 0 ? std::strerror(errno)
                          : !InputFile::Open(client.caFile)          ? "not a readable regular file"
                                                                     : nullptr;
        if (why != nullptr) return fail("\"oauth2_ca_file\": cannot read " + client.caFile + ": " + why);
        // Whoever can add a certificate here can pose as the authorization server and take the client
        // secret and the tokens.
        if (const std::string wrong = NamedFileProblem(TrustedFile::CaFile, client.caFile); !wrong.empty()) {
            return fail("\"oauth2_ca_file\": " + wrong);
        }
    }
    oauth.tokenFile = value("oauth2_token_file");
    // The default is used only when the key is empty or absent; a path that is given is taken as
    // written.
    if (oauth.tokenFile.empty()) oauth.tokenFile = DefaultTokenFile(section);
    if (oauth.tokenFile.empty()) {
        return fail("\"oauth2_token_file\" is not set, and neither XDG_STATE_HOME nor HOME gives a directory for it");
    }
    return oauth;
}

// Returns empty both when there is no command and on success. On failure the message names the
// file and the key, and the client secret is left unchanged. The command's output is limited to
// the same kMaxClientSecret as a secret written in the file.
std::string RunClientSecretCommand(OAuthSettings& oauth, const std::string& file, std::chrono::milliseconds timeout) {
    if (oauth.clientSecretCommand.empty()) return {};
    SecretCommandResult result = RunSecretCommand(oauth.clientSecretCommand, timeout, kMaxClientSecret);
    if (!result.ok) return file + ": \"oauth2_client_secret_command\" " + result.problem;
    oauth.client.clientSecret = std::move(result.secret);
    return {};
}

}  // namespace postrix
