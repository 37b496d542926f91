// The libraries the program loads from its private modules (postrix/sys/privatemodule.h) when a run first
// needs them: OpenSSL for TLS (postrix-tls.so) and libcurl with libcrypto for OAuth2 (postrix-https.so).
// A plain run loads neither.
#pragma once

#include <string>

#include "postrix/oauth/https.h"
#include "postrix/tls/context.h"

namespace postrix {

// The TLS engine of postrix-tls.so, loaded at the first call; nullptr, with one line in `error` naming the
// module and what is wrong with it, when it cannot be found, is refused or does not load. Every later call
// gives the same answer.
const TlsEngine* ProgramTlsEngine(std::string& error);

// An OAuth2 backend that loads postrix-https.so at its first request; when the module cannot be had, every
// request fails with "cannot make HTTPS requests: " and why, and every challenge is empty.
const OAuthBackend& ProgramOAuthBackend();

}  // namespace postrix
