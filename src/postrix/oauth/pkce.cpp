// PkceChallenge apart from the rest of the protocol: it alone needs libcrypto, which a program then links
// only when it computes a challenge itself.
#include <openssl/sha.h>

#include <array>

#include "postrix/oauth/protocol.h"

namespace postrix {

std::string PkceChallenge(std::string_view verifier) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return Base64Url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace postrix
