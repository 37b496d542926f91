#include "postrix/cli/namedinput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "postrix/sys/filedescriptor.h"
#include "postrix/sys/inputfile.h"
#include "postrix/text/systemtext.h"

namespace postrix {

namespace {

// The system would read a shorter name than the one given.
bool HoldsNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

bool ReadAll(int fd, std::size_t limit, std::string& contents, std::string& error) {
    std::array<char, 64 * 1024> chunk;
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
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
        if (got == 0) return true;
        const auto size = static_cast<std::size_t>(got);
        // Counted while reading: a pipe has no size to ask for beforehand.
        if (contents.size() + size > limit) {
            error = "larger than " + std::to_string(limit) + " bytes";
            return false;
        }
        if (std::memchr(chunk.data(), '\0', size) != nullptr) {
            error = "holds a NUL byte (not a text)";
            return false;
        }
        contents.append(chunk.data(), size);
    }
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

bool CheckAttachable(std::string_view path, std::string& error) {
    // The same careful opening as the attachment's own reading: looked at before it is opened, so that
    // naming a FIFO neither waits for a writer nor releases one.
    return InputFile::Open(std::string(path), &error).has_value();
}

}  // namespace postrix
