// postrix --login [--account=NAME] [<config file>]: gets the account's first OAuth2 tokens and keeps them in
// its token file.
#pragma once

#include "postrix/commandline/commandline.h"
#include "postrix/report/outcome.h"

namespace postrix {

// Reads the oauth2_* keys of the settings file (--config, else the one positional argument, else the one
// FindSettingsFile finds): those of section [NAME] when --account names one that has them, else those of
// [options]. Before the file is read, the process is kept out of core files (KeepSecretsOutOfCoreFiles):
// it comes to hold the client secret and the tokens. The file is checked as a send checks it
// (ReadFileProblem) when it holds the client secret or its command. Then logs in by the device flow (RFC
// 8628) for microsoft and for custom with oauth2_device_url, else by the authorization code with PKCE and a
// loopback redirect (RFC 7636, RFC 8252), printing on standard output what the user has to open (and
// opening it with xdg-open when there is a display). Stores the tokens (WriteTokenFile, under the file's
// lock) and prints "Logged in." and where they are.
// Outcomes: LoggedIn; UsageError with more than one argument (none with --config); StartupFailure when the
// process cannot be kept out of core files; SettingsError for the settings (no oauth2_* keys, a bad value,
// an oauth2_ca_file others may change) or a client secret command that fails; CredentialsRefused when the
// user or the server refuses (access_denied, expired_token, invalid_grant, a wrong state, no refresh token
// given); TemporaryFailure when the server cannot be reached or the tokens cannot be stored. Every failure
// ends with "Login failed." on standard output and one diagnostic line naming the provider's error and
// description.
Outcome RunLogin(const CommandLine& line);

}  // namespace postrix
