// The name of the machine we run on.
#pragma once

#include <string>

namespace postrix {

// The local host name as gethostname() gives it; "localhost" when the system gives none (an empty or failed
// answer), so that a greeting such as HELO never goes out without a name.
std::string LocalHostName();

// The host's fully qualified domain name: the host name when it holds a dot, else the canonical name the
// resolver gives for it (the hosts file, then DNS, as the system is set up) when that holds a dot. Empty
// when the system knows none; "localhost" names do not count, since they name every machine. Looked up
// once per process (the first call may wait for the resolver); later calls return the same answer.
std::string FullyQualifiedHostName();

}  // namespace postrix
