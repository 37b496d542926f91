// The name of the machine we run on.
#pragma once

#include <string>

namespace postrix {

// The local host name as gethostname() gives it; "localhost" when the system gives none (an empty or failed
// answer), so that a greeting such as HELO never goes out without a name.
std::string LocalHostName();

}  // namespace postrix
