#include "postrix/sys/hardening.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>

#include "postrix/text/systemtext.h"

namespace postrix {

bool KeepSecretsOutOfCoreFiles(std::string& error) {
    // Both: a core_pattern that pipes to a helper ignores RLIMIT_CORE, and the dumpable flag alone is reset
    // by an exec of a set-id program, which the limit survives.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        error = "prctl(PR_SET_DUMPABLE): " + ErrorText(errno);
        return false;
    }
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) {
        error = "setrlimit(RLIMIT_CORE): " + ErrorText(errno);
        return false;
    }
    return true;
}

}  // namespace postrix
