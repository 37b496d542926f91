// The ways a native client gets and renews OAuth2 tokens (RFC 6749, RFC 8252): a refresh (section 6), the
// device flow (RFC 8628) and the authorization code with PKCE (RFC 7636) through a loopback redirect.
// Every request goes to the authorization server over HTTPS (PostForm); the client secret goes in the form
// body (client_secret_post), and only when there is one.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "postrix/oauth/https.h"
#include "postrix/oauth/protocol.h"
#include "postrix/sys/secret.h"

namespace postrix {

struct OAuthClient {
    OAuthEndpoints endpoints;
    std::string scope;  // the scope asked for: the provider's default unless the user gave one
    std::string clientId;
    Secret clientSecret;               // empty for a public client
    std::string caFile;                // one more CA to trust for the authorization server (tests, private servers)
    std::chrono::seconds timeout{60};  // for each HTTPS request
    // Makes the requests and the PKCE challenge; not owned, it must outlive the calls below. Without one,
    // every request fails with "no HTTPS client".
    const OAuthBackend* backend = nullptr;
};

// Asks the token endpoint for a new access token with `refreshToken` (RFC 6749 section 6). The reply says
// what came back: tokens (a new refresh token when the server rotates it), an error such as invalid_grant
// (the refresh token was revoked or has expired), or a transport error.
TokenReply RefreshAccessToken(const OAuthClient& client, const Secret& refreshToken);

// How a login went. On success `reply` holds the tokens; otherwise `problem` says why, naming the provider's
// error and description, and `refused` tells a refusal by the user or the server (any OAuth2 error:
// access_denied, expired_token, invalid_grant, invalid_client...) from a failure to reach
// the server or to make sense of its reply.
struct LoginResult {
    TokenReply reply;
    bool refused = false;
    std::string problem;
};

// The device flow: asks for a device code, calls `show` with what the user must visit and type, then polls
// the token endpoint at the interval the server gave, waiting longer after slow_down (RFC 8628 section
// 3.5), until tokens come, the user refuses (access_denied), the code expires (expired_token, or its
// lifetime passes), or another error ends it. `sleep` waits; a test may pass one that only records.
LoginResult DeviceLogin(const OAuthClient& client, const std::function<void(const DeviceAuthorization&)>& show,
                        const std::function<void(std::chrono::seconds)>& sleep);

// The authorization code flow with PKCE: listens on 127.0.0.1 on a free port, calls `show` with the
// authorization URL (which the caller prints, and may open in a browser), waits at most `wait` for the
// browser's redirect to the loopback address, answers it with a short page, and exchanges the code (with
// the PKCE verifier) for tokens. Only a redirect carrying this login's `state` ends the wait (RFC 6749
// section 10.12): with an error (access_denied) it is a refusal. Any other request, which anyone on the
// machine can send, is answered 404 and the wait goes on; connections are served side by side, each given
// a few seconds for its request, so that idle ones do not hold back the redirect.
LoginResult BrowserLogin(const OAuthClient& client, const std::function<void(const std::string& url)>& show,
                         std::chrono::seconds wait);

}  // namespace postrix
