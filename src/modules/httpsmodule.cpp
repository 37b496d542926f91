// postrix-https.so: HTTPS requests through libcurl and the SHA-256 of PKCE, for the program to load when an
// OAuth2 flow first needs them (postrix/sys/privatemodule.h). Its one exported symbol gives them.
#include "postrix/oauth/https.h"

extern "C" [[gnu::visibility("default")]] const postrix::OAuthBackend* postrix_oauth_backend(unsigned interface) {
    return interface == postrix::kOAuthModuleInterface ? &postrix::LibraryOAuthBackend() : nullptr;
}
