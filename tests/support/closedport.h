// A loopback port for runs that must fail fast at connecting.
#pragma once

namespace postrix::testing {

// A loopback TCP port with nothing listening on it: bound once to learn a free number, then released.
int ClosedPort();

}  // namespace postrix::testing
