#include "postrix/sys/inputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <utility>

#include "postrix/sys/secret.h"
#include "postrix/text/systemtext.h"

namespace postrix {

namespace {

// Why `status` is no file to read, or nullptr when it is a regular file.
const char* TypeRefusal(const struct stat& status) {
    if (S_ISREG(status.st_mode)) return nullptr;
    return S_ISDIR(status.st_mode) ? "is a directory" : "not a regular file";
}

std::nullopt_t Refuse(std::string* why, std::string reason) {
    if (why != nullptr) *why = std::move(reason);
    return std::nullopt;
}

}  // namespace

std::optional<InputFile> InputFile::Open(TextRef path, std::string* why) {
    const std::string_view name = path.View();
    // A NUL would make the system read a different, shorter name.
    if (path.IsNull() || name.empty() || name.find('\0') != std::string_view::npos) {
        return Refuse(why, "not a usable file name");
    }
    const std::string zeroTerminated(name);
    // Opening some devices acts by itself (a tape rewinds, a watchdog starts) and opening a FIFO releases
    // its writer: look before opening. The check after opening stays, for a path swapped in between.
    struct stat status {};
    if (::stat(zeroTerminated.c_str(), &status) != 0) return Refuse(why, ErrorText(errno));
    if (const char* refusal = TypeRefusal(status)) return Refuse(why, refusal);
    int fd;
    // Without O_NONBLOCK, opening a FIFO swapped in meanwhile would wait for a writer, perhaps for ever.
    do {
        fd = ::open(zeroTerminated.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Refuse(why, ErrorText(errno));
    InputFile file(fd);
    if (::fstat(fd, &status) != 0) return Refuse(why, ErrorText(errno));
    if (const char* refusal = TypeRefusal(status)) return Refuse(why, refusal);
    // Reads of a regular file never wait anyway; the flag goes so that the descriptor is what a reader
    // expects.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Refuse(why, ErrorText(errno));
    return file;
}

bool InputFile::ReadAll(std::size_t limit, std::string& contents, std::string& error) {
    contents.clear();
    // One byte beyond the limit is read, and no more: it tells a file that is too large from one that just
    // fits.
    const std::size_t most = limit < contents.max_size() ? limit + 1 : limit;
    // The size the file has now, from where it will be read, fills the string in one pass; one byte more
    // lets the end of the file show without growing. The file may grow or shrink meanwhile, so the size
    // only guides the first buffer: the end is where a read returns nothing.
    std::size_t expected = 16 * 1024;
    if (const std::optional<std::uint64_t> size = Size()) {
        const off_t at = ::lseek(fd_.Get(), 0, SEEK_CUR);
        const std::uint64_t from = at > 0 ? static_cast<std::uint64_t>(at) : 0;
        const std::uint64_t left = *size > from ? *size - from : 0;
        expected = left < most ? static_cast<std::size_t>(left) + 1 : most;
    }
    contents.resize(std::min(expected, most));
    std::size_t used = 0;
    // What was read may be a password: a string that must grow is copied into a larger one by hand so that
    // the old buffer is wiped, not freed as it is; on a failure, what was read is wiped too.
    auto fail = [&](std::string why) {
        WipeString(contents);
        contents.clear();
        error = std::move(why);
        return false;
    };
    for (;;) {
        if (used == contents.size()) {
            if (used >= most) return fail("larger than " + std::to_string(limit) + " bytes");
            std::string larger(std::min(std::max(used * 2, used + 16 * 1024), most), '\0');
            std::copy_n(contents.data(), used, larger.data());
            WipeString(contents);
            contents = std::move(larger);
        }
        const std::ptrdiff_t got = Read(contents.data() + used, contents.size() - used);
        if (got < 0) return fail(fd_.Valid() ? ErrorText(errno) : "not open");
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    if (used > limit) return fail("larger than " + std::to_string(limit) + " bytes");
    contents.resize(used);
    return true;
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

std::optional<FileIdentity> InputFile::Identity() const noexcept {
    struct stat status {};
    if (!fd_.Valid() || ::fstat(fd_.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                        static_cast<std::uint64_t>(status.st_size), static_cast<std::int64_t>(status.st_mtim.tv_sec),
                        static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

}  // namespace postrix
