#include "postrix/sys/textinput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "postrix/sys/filedescriptor.h"
#include "postrix/text/systemtext.h"

namespace postrix {

namespace {

// The system would read a shorter name than the one given.
bool HoldsNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// How much of the file behind `fd` is still to be read, when it has a size to ask for (a regular file,
// standard input included when it was redirected from one); nullopt for a pipe or a terminal.
std::optional<std::size_t> BytesLeft(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0 || status.st_size <= at) return 0;
    const auto left = static_cast<std::uintmax_t>(status.st_size - at);
    return left < SIZE_MAX ? static_cast<std::size_t>(left) : SIZE_MAX;
}

bool ReadAll(int fd, std::size_t limit, std::string& contents, std::string& error) {
    // One byte beyond the limit is read, and no more: it tells a text that is too large from one that just
    // fits.
    const std::size_t most = limit < contents.max_size() ? limit + 1 : limit;
    // A file's size fills the string in one pass (one byte more lets the end show without growing). The
    // file may grow or shrink meanwhile, so the size only guides the first buffer: the end is where a read
    // returns nothing. A pipe has no size: its text is read in growing pieces.
    constexpr std::size_t kPiece = 64 * 1024;
    const std::optional<std::size_t> left = BytesLeft(fd);
    contents.resize(std::min(left ? (*left < most ? *left + 1 : most) : kPiece, most));
    std::size_t used = 0;
    for (;;) {
        if (used == contents.size()) {
            // Counted while reading: a pipe has no size to ask for beforehand, and a file may grow.
            if (used >= most) {
                error = "larger than " + std::to_string(limit) + " bytes";
                return false;
            }
            contents.resize(std::min(std::max(used * 2, used + kPiece), most));
        }
        const ssize_t got = ::read(fd, contents.data() + used, contents.size() - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Standard input may have been left non-blocking by whoever started us: wait for it instead.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd waiting{fd, POLLIN, 0};
                if (::poll(&waiting, 1, -1) >= 0 || errno == EINTR) continue;
            }
            error = ErrorText(errno);
            return false;
        }
        if (got == 0) break;
        const auto size = static_cast<std::size_t>(got);
        if (std::memchr(contents.data() + used, '\0', size) != nullptr) {
            error = "holds a NUL byte (not a text)";
            return false;
        }
        used += size;
    }
    if (used > limit) {
        error = "larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    contents.resize(used);
    return true;
}

}  // namespace

bool ReadTextInput(std::string_view path, std::size_t limit, std::string& contents, std::string& error) {
    contents.clear();
    bool read = false;
    if (path == "-") {
        read = ReadAll(STDIN_FILENO, limit, contents, error);
    } else if (path.empty() || HoldsNul(path)) {
        error = "not a usable file name";
    } else {
        const FileDescriptor file(::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        struct stat status {};
        if (!file.Valid() || ::fstat(file.Get(), &status) != 0) {
            error = ErrorText(errno);
        } else if (S_ISDIR(status.st_mode)) {
            error = "is a directory";
        } else {
            read = ReadAll(file.Get(), limit, contents, error);
        }
    }
    if (!read) contents.clear();
    return read;
}

}  // namespace postrix
