#include "postrix/sys/filepermissions.h"

#include <sys/stat.h>

#include <cerrno>

#include "postrix/text/systemtext.h"

namespace postrix {

std::optional<unsigned> FilePermissions(const std::string& path, std::string& error) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        error = ErrorText(errno);
        return std::nullopt;
    }
    return static_cast<unsigned>(status.st_mode) & 07777u;
}

}  // namespace postrix
