// postrix-tls.so: the TLS engine on OpenSSL, for the program to load when a run first needs TLS
// (postrix/cli/privatemodule.h). Its one exported symbol gives the engine; everything else stays inside.
#include "postrix/openssl/engine.h"

extern "C" [[gnu::visibility("default")]] const postrix::TlsEngine* postrix_tls_engine(unsigned interface) {
    return interface == postrix::kTlsModuleInterface ? &postrix::OpenSslEngine() : nullptr;
}
