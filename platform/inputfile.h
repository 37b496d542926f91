// A file opened for reading, owned through its descriptor.
//
// Used where the message classes read a file whole (attachments). Opening never creates a file, never
// waits, and refuses everything but a regular file: a directory cannot be read, a FIFO or socket would wait
// on another process, and a device such as /dev/zero would never end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/filedescriptor.h"
#include "platform/textref.h"

namespace postrix {

class InputFile {
public:
    InputFile() noexcept = default;
    // Takes ownership of `fd` (closed by the destructor); -1 makes a file that is not open.
    explicit InputFile(int fd) noexcept : fd_(fd) {}

    // Opens `path` read-only, in binary form, without creating it. Returns nullopt when the path is null,
    // empty, holds a NUL byte (the system would read a different, shorter name), names nothing, cannot be
    // opened for reading, or names anything but a regular file.
    // Other writers are not kept out: the system has no such sharing mode, so the file is read as it is
    // while it is read.
    static std::optional<InputFile> Open(TextRef path);

    bool IsOpen() const noexcept { return fd_.Valid(); }

    // Reads up to `size` bytes at the current position. Returns the number read, 0 at the end of the file,
    // or -1 on a read error (also for a file that is not open). An interrupted read is retried.
    std::ptrdiff_t Read(void* buffer, std::size_t size) noexcept;

    // Fills `buffer` as far as the file allows: stops early only at the end of the file or at an error.
    // `bytesRead` receives what was read before either; the result is false on an error.
    bool ReadFull(void* buffer, std::size_t size, std::size_t& bytesRead) noexcept;

    // The size the file has now, or nullopt when it cannot be told (not open, not a regular file).
    std::optional<std::uint64_t> Size() const noexcept;

    void Close() noexcept { fd_.Reset(); }

private:
    FileDescriptor fd_;
};

}  // namespace postrix
