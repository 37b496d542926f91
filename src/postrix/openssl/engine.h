// The TLS engine on OpenSSL 3: contexts and client sessions as postrix/tls/context.h promises them.
//
// The trusted store is TlsSettings::caFile or, without one, the system's hashed certificate directory,
// looked up one certificate at a time instead of parsing a whole bundle (the bundle, when there is no
// directory). TLS 1.2 at least, with forward-secret AEAD suites only. A private key protected by a
// passphrase is refused instead of prompting on the terminal. Sessions read and write the socket with
// recv and send(MSG_NOSIGNAL), so no write raises SIGPIPE.
#pragma once

#include "postrix/tls/context.h"

namespace postrix {

// The engine; it holds no state of its own, so the one instance serves every thread.
const TlsEngine& OpenSslEngine();

}  // namespace postrix
