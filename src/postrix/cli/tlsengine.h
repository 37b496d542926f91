// The TLS library of the program, found when a run first needs TLS.
#pragma once

#include <string>

#include "postrix/tls/context.h"

namespace postrix {

// The program's TLS engine; nullptr, with one line in `error` naming what is wrong, when it cannot be had.
const TlsEngine* ProgramTlsEngine(std::string& error);

}  // namespace postrix
