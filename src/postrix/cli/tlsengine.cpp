/*
 * Supplies OpenSSL's engine; never nullptr, error left untouched.
 */
#include "postrix/cli/tlsengine.h"

#include "postrix/openssl/engine.h"

namespace postrix {

const TlsEngine* ProgramTlsEngine(std::string&) { return &OpenSslEngine(); }

}  // namespace postrix
