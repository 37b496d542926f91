/*
 * Fills a buffer with random bytes from getrandom, looping over partial results and EINTR, and
 * reads /dev/urandom only when the kernel lacks getrandom (ENOSYS); any other failure returns
 * false at once.
 */
#include "postrix/sys/randombytes.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "postrix/sys/filedescriptor.h"

namespace postrix {

bool RandomBytes(std::span<unsigned char> out) noexcept {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == ENOSYS) break;  // a kernel older than 3.17: the device below
        return false;
    }
    if (filled == out.size()) return true;
    FileDescriptor device(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (!device.Valid()) return false;
    // The device takes over where getrandom stopped, so bytes already filled stay; a zero-length
    // read or any error but EINTR fails.
    while (filled < out.size()) {
        const ssize_t got = ::read(device.Get(), out.data() + filled, out.size() - filled);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace postrix
