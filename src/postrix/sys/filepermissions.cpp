/*
 * Reads a file's permission bits, and its owner, through stat or fstat. It also finds the
 * directory that holds a path by cutting the path's text at its last slash. DirectoryAccess opens
 * that directory and passes the descriptor to OpenFileAccess, so the bits it reports belong to the
 * directory actually opened.
 */
#include "postrix/sys/filepermissions.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "postrix/sys/filedescriptor.h"
#include "postrix/text/systemtext.h"

namespace postrix {

std::optional<unsigned> FilePermissions(const std::string& path, std::string& error) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        error = ErrorText(errno);
        return std::nullopt;
    }
    // The mask keeps the twelve permission bits and drops the file type: a regular file whose mode
    // is 0100640 gives 0640.
    return static_cast<unsigned>(status.st_mode) & 07777u;
}

std::optional<FileAccess> OpenFileAccess(int fd, std::string& error) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error = ErrorText(errno);
        return std::nullopt;
    }
    return FileAccess{static_cast<unsigned>(status.st_mode) & 07777u, static_cast<unsigned>(status.st_uid)};
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    // For "a/b/c" this gives "a/b", and a trailing slash gives the path without it: "a/b/" gives
    // "a/b".
    return path.substr(0, slash);
}

std::optional<FileAccess> DirectoryAccess(const std::string& path, std::string& error) {
    const FileDescriptor directory(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.Valid()) {
        error = ErrorText(errno);
        return std::nullopt;
    }
    return OpenFileAccess(directory.Get(), error);
}

}  // namespace postrix
