// Keeping a process that holds a secret from handing it out through the system.
#pragma once

#include <string>

namespace postrix {

// Makes the process not dumpable (prctl PR_SET_DUMPABLE 0: no core file, and no ptrace attach or
// /proc/<pid>/mem read by other processes of the same user) and sets RLIMIT_CORE to 0, soft and hard, for
// the process and the children it starts. Call it before a secret is read. False, with the system's reason
// in `error`, when either cannot be done; the process then must not go on to read a secret.
bool KeepSecretsOutOfCoreFiles(std::string& error);

}  // namespace postrix
