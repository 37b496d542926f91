#include "platform/hostname.h"

#include <unistd.h>

#include <array>
#include <cstring>

namespace postrix {

std::string LocalHostName() {
    std::array<char, 256> buffer{};
    // POSIX leaves the string unterminated when the name is cut, hence the size minus one.
    if (gethostname(buffer.data(), buffer.size() - 1) != 0 || buffer[0] == '\0') return "localhost";
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size() - 1));
}

}  // namespace postrix
