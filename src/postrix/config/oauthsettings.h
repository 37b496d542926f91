// The oauth2_* settings: which authorization server gives the account's tokens, as which client, and where
// the tokens are kept. With them, the program logs in by XOAUTH2 or OAUTHBEARER with an access token it
// gets itself (oauthsend.h), and `postrix --login` gets the first refresh token (oauthlogin.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "postrix/oauth/flows.h"
#include "postrix/sys/profilefile.h"

namespace postrix {

struct OAuthSettings {
    std::string provider;             // "google", "microsoft" or "custom"
    OAuthClient client;               // endpoints, scope, client id, the client secret when given in the file, CA file
    std::string clientSecretCommand;  // run by RunClientSecretCommand
    std::string tokenFile;
};

// True when any oauth2_* key is set in `section`.
bool HasOAuthSettings(const ProfileFile& profile, std::string_view section);

// The token file's default path: $XDG_STATE_HOME/postrix/<section>.tokens, or
// ~/.local/state/postrix/<section>.tokens when XDG_STATE_HOME is unset, empty or not absolute (XDG Base
// Directory). Empty when neither XDG_STATE_HOME nor HOME gives an absolute directory.
std::string DefaultTokenFile(std::string_view section);

// Reads the oauth2_* keys of `section` of the settings file `file`. Nothing, with `problem` naming the file
// and the key, when: oauth2_provider is not google, microsoft or custom; oauth2_client_id is missing;
// both oauth2_client_secret and oauth2_client_secret_command are set; a client secret sits in a file
// others can read; oauth2_tenant is set for another provider than microsoft; custom lacks
// oauth2_token_url, or both oauth2_authorize_url and oauth2_device_url, or oauth2_scope, or the others
// set one of the URLs; a URL is not https://; a value is longer than 2048 characters; oauth2_ca_file
// cannot be read, or others may change it or its directory (NamedFileProblem, as CaFile); no token file
// is given and there is no default.
// The client secret is never part of `problem`.
std::optional<OAuthSettings> LoadOAuthSettings(const ProfileFile& profile, std::string_view section,
                                               const std::string& file, std::string& problem);

// Runs oauth2_client_secret_command, when there is one, and keeps its first line as the client secret
// (RunSecretCommand, at most `timeout`). The problem, naming `file` and the key, or empty.
std::string RunClientSecretCommand(OAuthSettings& oauth, const std::string& file, std::chrono::milliseconds timeout);

}  // namespace postrix
