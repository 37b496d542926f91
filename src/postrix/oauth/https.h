// HTTPS requests to an authorization server, through libcurl: a form POST (RFC 6749 section 4.1.3, RFC
// 8628 section 3.1) and what came back.
//
// Only https:// URLs are fetched, redirects are not followed (a token request answered by a redirect is
// an error, not something to repeat elsewhere with the secrets in it), and the server's certificate is
// always verified, name and chain, against the system's trusted CAs and, when given, one more CA file.
// TLS is held to the SMTP side's rules: the server's name must be among the certificate's subject
// alternative names (its common name is not looked at, RFC 6125 section 6.4.4), and TLS 1.2 is spoken only
// with ECDHE key exchange and an AEAD cipher (TLS 1.3 as it comes).
// Nothing here writes to standard output or standard error; the request body, which holds secrets, is
// never part of an error text.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "postrix/sys/secret.h"

namespace postrix {

struct HttpsResponse {
    bool ok = false;    // a response came back, whatever its status
    long status = 0;    // the HTTP status code when ok
    Secret body;        // when ok: at most kMaxHttpsResponse bytes, in wiped memory (it may hold tokens)
    std::string error;  // when !ok: one line naming what failed (libcurl's words, the URL)
};

inline constexpr std::size_t kMaxHttpsResponse = 256 * 1024;

// POSTs `form` (application/x-www-form-urlencoded, see FormEncode) to `url` and waits at most `timeout` for
// the whole exchange. `caFile`, when not empty, is a PEM file of CAs trusted besides the system's.
// Safe to call from several threads at once. Fails (ok false) for a URL that is not https://, when the
// host cannot be reached, its certificate does not verify or names it only in its common name, when it
// offers no suite above, on time-out, or for a response larger than kMaxHttpsResponse.
HttpsResponse PostForm(const std::string& url, const Secret& form, const std::string& caFile,
                       std::chrono::seconds timeout);

// What the OAuth2 flows take from libraries outside the program's own code: HTTPS requests (libcurl) and
// the SHA-256 of PKCE (libcrypto), behind one seam, so that a program can load those libraries only when a
// flow runs (see postrix/sys/privatemodule.h).
// Its calls are noexcept, as the TLS engine's are (postrix/tls/context.h), since they may cross into a
// module with a C++ runtime of its own.
class OAuthBackend {
public:
    virtual ~OAuthBackend() = default;
    // As PostForm below.
    virtual HttpsResponse PostForm(const std::string& url, const Secret& form, const std::string& caFile,
                                   std::chrono::seconds timeout) const noexcept = 0;
    // As PkceChallenge (postrix/oauth/protocol.h); empty when it cannot be computed.
    virtual std::string PkceChallenge(std::string_view verifier) const noexcept = 0;
};

// The backend on libcurl and libcrypto; it holds no state of its own, so the one instance serves every
// thread.
const OAuthBackend& LibraryOAuthBackend();

// The interface number a module holding an OAuthBackend is asked for: it answers only to its own.
inline constexpr unsigned kOAuthModuleInterface = 1;

}  // namespace postrix
