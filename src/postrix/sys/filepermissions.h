// The permission bits of a file, for the checks made before trusting it with a secret.
#pragma once

#include <optional>
#include <string>

namespace postrix {

// The permission bits (the low 12 bits of st_mode: rwx for owner, group and others, and the set-id and
// sticky bits) of what `path` names, following symbolic links, since it is the target that can be read.
// Nothing, with a one-line reason in `error`, when it cannot be examined.
std::optional<unsigned> FilePermissions(const std::string& path, std::string& error);

// A file's permission bits (the low 12 bits of st_mode) and its owner's user id.
struct FileAccess {
    unsigned permissions = 0;
    unsigned owner = 0;
};

// The access of the file open on `fd` (fstat): the file that was read, whatever its path names by now.
// Nothing, with a one-line reason in `error`, when it cannot be examined.
std::optional<FileAccess> OpenFileAccess(int fd, std::string& error);

// The access of the directory that holds `path` (its text up to the last "/", "/" for a file in the root,
// "." for a bare name), opened as a directory and examined through that descriptor.
std::optional<FileAccess> DirectoryAccess(const std::string& path, std::string& error);

// The directory DirectoryAccess examines for `path`.
std::string DirectoryOf(const std::string& path);

// True when `permissions` let the group or others read the file.
constexpr bool ReadableByOthers(unsigned permissions) { return (permissions & 044u) != 0; }

// True when `permissions` let the group or others write the file.
constexpr bool WritableByOthers(unsigned permissions) { return (permissions & 022u) != 0; }

}  // namespace postrix
