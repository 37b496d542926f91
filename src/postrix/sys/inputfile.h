// A file opened for reading, owned through its descriptor: the one careful way this system opens a file
// that is named to it (settings, attachments).
//
// Opening never creates a file, never waits, and refuses everything but a regular file: a directory cannot
// be read, a FIFO or socket would wait on another process, and a device such as /dev/zero would never end.
// The type is looked at before the file is opened, because opening alone can act: it releases a FIFO's
// waiting writer, rewinds a tape, starts a watchdog.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "postrix/sys/filedescriptor.h"
#include "postrix/text/textref.h"

namespace postrix {

// What tells one state of a file from a later one: the same file (device and inode), of the same size,
// last written at the same time (to the nanosecond the file system keeps).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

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
    // When `why` is given, a refusal puts one line there for a person: the system's reason ("No such file
    // or directory", "Permission denied"), "is a directory", "not a regular file" or "not a usable file
    // name".
    static std::optional<InputFile> Open(TextRef path, std::string* why = nullptr);

    bool IsOpen() const noexcept { return fd_.Valid(); }

    // The descriptor, owned by this object, for a question about the open file (fstat); -1 when not open.
    int Descriptor() const noexcept { return fd_.Get(); }

    // Reads up to `size` bytes at the current position. Returns the number read, 0 at the end of the file,
    // or -1 on a read error (also for a file that is not open). An interrupted read is retried.
    std::ptrdiff_t Read(void* buffer, std::size_t size) noexcept;

    // Fills `buffer` as far as the file allows: stops early only at the end of the file or at an error.
    // `bytesRead` receives what was read before either; the result is false on an error.
    bool ReadFull(void* buffer, std::size_t size, std::size_t& bytesRead) noexcept;

    // Reads from the current position to the end into `contents` (replacing it). False, with a one-line
    // reason in `error`, on a read error or when there are more than `limit` bytes (counted while reading,
    // since the file may grow meanwhile). The file's size, when it has one, sizes the string beforehand, so
    // that the contents are read into it in one pass. On a failure `contents` is wiped and left empty.
    bool ReadAll(std::size_t limit, std::string& contents, std::string& error);

    // The size the file has now, or nullopt when it cannot be told (not open, not a regular file).
    std::optional<std::uint64_t> Size() const noexcept;

    // The identity of the open file now (fstat), or nullopt when it cannot be told (not open, not a
    // regular file).
    std::optional<FileIdentity> Identity() const noexcept;

    void Close() noexcept { fd_.Reset(); }

private:
    FileDescriptor fd_;
};

}  // namespace postrix
