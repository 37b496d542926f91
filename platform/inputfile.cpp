#include "platform/inputfile.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace postrix {

std::optional<InputFile> InputFile::Open(TextRef path) {
    const std::string_view name = path.View();
    if (path.IsNull() || name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string zeroTerminated(name);
    // Opening some devices acts by itself (a tape rewinds, a watchdog starts) and opening a FIFO releases
    // its writer: look before opening. The check after opening stays, for a path swapped in between.
    struct stat status {};
    if (::stat(zeroTerminated.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    int fd;
    // Without O_NONBLOCK, opening a FIFO waits for a writer, perhaps for ever.
    do {
        fd = ::open(zeroTerminated.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    InputFile file(fd);
    // open() accepts a directory, whose first read would fail, a FIFO, whose reads would wait on another
    // process, and devices that never end; all are refused here, where the caller can still tell "cannot be
    // opened" from "failed part way".
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::nullopt;
    return file;
}

std::ptrdiff_t InputFile::Read(void* buffer, std::size_t size) noexcept {
    if (!fd_.Valid()) return -1;
    ssize_t count;
    do {
        count = ::read(fd_.Get(), buffer, size);
    } while (count < 0 && errno == EINTR);
    return count;
}

bool InputFile::ReadFull(void* buffer, std::size_t size, std::size_t& bytesRead) noexcept {
    bytesRead = 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (bytesRead < size) {
        const std::ptrdiff_t count = Read(bytes + bytesRead, size - bytesRead);
        if (count < 0) return false;
        if (count == 0) break;
        bytesRead += static_cast<std::size_t>(count);
    }
    return true;
}

std::optional<std::uint64_t> InputFile::Size() const noexcept {
    struct stat status {};
    if (!fd_.Valid() || ::fstat(fd_.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
}

}  // namespace postrix
