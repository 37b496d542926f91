// The texts of OAuth2 (RFC 6749) as a native client speaks them: provider endpoints, form bodies, the
// authorization URL with PKCE (RFC 7636, RFC 8252), and the JSON documents that come back from a token
// endpoint (RFC 6749 section 5), a device authorization endpoint (RFC 8628 section 3.2) and an SMTP server
// refusing a token (RFC 7628 section 3.2.2). Pure functions: no I/O, no clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "postrix/sys/secret.h"

namespace postrix {

// Where a provider's endpoints are and the scope that lets a client send mail by SMTP.
struct OAuthEndpoints {
    std::string authorizeUrl;  // empty: the provider has no authorization-code flow for us
    std::string tokenUrl;
    std::string deviceUrl;  // empty: no device flow for SMTP (Google refuses the mail scope there)
    std::string defaultScope;
};

// The endpoints of "google" or "microsoft" (`tenant` is Microsoft's directory: "common", "organizations",
// a domain or a tenant id). Nothing for any other name.
std::optional<OAuthEndpoints> KnownProvider(std::string_view provider, std::string_view tenant);

// `text` percent-encoded for a form body or a URL query (RFC 3986 unreserved characters kept, every other
// byte as %XX). Returned in wiped memory: the values are often secrets.
Secret PercentEncode(std::string_view text);

// "name=value&name=value...", each name and value percent-encoded (application/x-www-form-urlencoded).
Secret FormEncode(const std::vector<std::pair<std::string_view, std::string_view>>& fields);

// `text` in base64url without padding (RFC 4648 section 5), as PKCE uses it.
std::string Base64Url(std::string_view bytes);

// The PKCE "S256" code challenge of `verifier` (RFC 7636 section 4.2): BASE64URL(SHA256(verifier)).
std::string PkceChallenge(std::string_view verifier);

// The URL that sends the user's browser to log in (RFC 6749 section 4.1.1, RFC 7636 section 4.3):
// `authorizeUrl` with response_type=code, client_id, redirect_uri, scope, state, code_challenge and
// code_challenge_method=S256 added to its query ("?" or "&", as the URL already has a query or not).
// access_type=offline and prompt=consent ask Google for a refresh token; other servers ignore them.
std::string AuthorizationUrl(const std::string& authorizeUrl, std::string_view clientId, std::string_view redirectUri,
                             std::string_view scope, std::string_view state, std::string_view challenge);

// Longest token accepted from a server or in the token file.
inline constexpr std::size_t kMaxTokenLength = 8192;

// True when `text` is a token as RFC 6749 appendix A has one: VSCHAR (printable ASCII, %x20-7E) only, so
// never a line end, and not empty; and at most kMaxTokenLength long.
bool IsToken(std::string_view text);

// What a token endpoint said (RFC 6749 sections 5.1 and 5.2).
struct TokenReply {
    bool ok = false;  // tokens came
    Secret accessToken;
    Secret refreshToken;  // empty: the server kept the old one (no rotation)
    std::optional<std::int64_t> expiresIn;
    // When !ok: the error code ("invalid_grant", "authorization_pending", ...), or "" for a reply that is no
    // OAuth2 document, and the description, both made terminal-safe and short. Never a token.
    std::string error;
    std::string errorDescription;
    // Set when no reply came at all (the server could not be reached, TLS failed, time-out): what failed.
    std::string transportError;
};

// Reads a token endpoint's reply of HTTP status `status`. A 200 must hold a string "access_token" and a
// "token_type" of "Bearer" (any case), and its access and refresh tokens must be tokens (IsToken); a
// document nested however deep is read without running out of stack. A JSON object with a string "error" is an error reply whatever the
// status; anything else is an error reply with an empty error and a description saying what was wrong.
TokenReply ParseTokenReply(long status, std::string_view body);

// A device authorization reply (RFC 8628 section 3.2).
struct DeviceAuthorization {
    Secret deviceCode;
    std::string userCode;
    std::string verificationUri;
    std::string verificationUriComplete;  // may be empty
    std::int64_t expiresIn = 0;
    std::int64_t interval = 5;  // seconds between polls; 5 when the server gives none
};

// Reads a device authorization reply; nothing, with `problem` set (the server's error and description, or
// what is missing), when it lacks device_code, user_code, verification_uri (or Microsoft's
// verification_url) or expires_in.
std::optional<DeviceAuthorization> ParseDeviceAuthorization(long status, std::string_view body, std::string& problem);

// True when an SMTP server's error report for a refused OAuth login (RFC 7628 section 3.2.2) says the token
// itself is no good, so that a new access token may succeed: "status" (RFC 7628; Google's XOAUTH2 gives
// "401") or "error" is "invalid_token" or "401".
bool ReportsInvalidToken(std::string_view errorReport);

// For a diagnostic: the transport error, else "<error>: <description>" or "<error>", else the description
// of what was wrong with a reply that is no OAuth2 error document.
std::string DescribeTokenError(const TokenReply& reply);

}  // namespace postrix
