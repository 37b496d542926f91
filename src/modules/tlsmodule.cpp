// postrix-tls.so: the TLS engine on OpenSSL, for the program to load when a run first needs TLS
// (postrix/sys/privatemodule.h). Its one exported symbol gives the engine; everything else stays inside.
#include <openssl/ssl.h>

#include "postrix/openssl/engine.h"

extern "C" [[gnu::visibility("default")]] const postrix::TlsEngine* postrix_tls_engine(unsigned interface) {
    // The program ends soon after its session. OpenSSL's teardown at exit would free, one by one, the
    // tables the end of the process gives back at once; it cost a TLS send about 0.4 ms. The first
    // initialisation decides, so this goes before any other call of the library.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
    return interface == postrix::kTlsModuleInterface ? &postrix::OpenSslEngine() : nullptr;
}
