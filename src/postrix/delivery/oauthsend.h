// Sending with OAuth2 tokens the program keeps itself (settings.oauth): the access token taken from the
// token file, or refreshed (RFC 6749 section 6) when it has less than a minute left, and a delivery that
// gets one new token and one new session when the server refuses the token as invalid.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "postrix/config/settings.h"
#include "postrix/report/outcome.h"

namespace postrix {

// Puts an access token good for at least kAccessTokenMarginSeconds into settings.password. Reads the token
// file; when its access token is not good long enough, or is `refused` (the one a server just turned
// down), takes the file's lock, reads it again (another run may have refreshed meanwhile) and, if it must,
// refreshes: the new tokens, a rotated refresh token among them, are in the file before this returns.
// Nothing on success; otherwise the report of the failure:
//   no token file yet, or the refresh token refused (invalid_grant)      CredentialsRefused (77), with
//                                                                        "run: postrix --login <file>"
//   another OAuth2 error (invalid_client, ...)                           CredentialsRefused (77)
//   a token file others can read, or malformed                           SettingsError (78)
//   the authorization server unreachable or failing, the file unwritable TemporaryFailure (75)
// Diagnostics name the provider's error and error_description, never a token or the client secret.
std::optional<DeliveryReport> ObtainAccessToken(RunSettings& settings, const std::string& settingsFile,
                                                const Secret* refused = nullptr);

// A delivery with settings.oauth: ObtainAccessToken, then `deliver`; if the server refuses the login with
// an error report saying invalid_token (ReportsInvalidToken), one refresh and `deliver` once more, in a new
// session. `deliver` must send the same message each time (DeliverRunMessage, DeliverGivenMessage).
DeliveryReport DeliverWithOAuth(RunSettings& settings, const std::string& settingsFile,
                                const std::function<DeliveryReport(RunSettings&)>& deliver);

}  // namespace postrix
