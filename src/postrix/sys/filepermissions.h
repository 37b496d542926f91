// The permission bits of a file, for the checks made before trusting it with a secret.
#pragma once

#include <optional>
#include <string>

namespace postrix {

// The permission bits (the low 12 bits of st_mode: rwx for owner, group and others, and the set-id and
// sticky bits) of what `path` names, following symbolic links, since it is the target that can be read.
// Nothing, with a one-line reason in `error`, when it cannot be examined.
std::optional<unsigned> FilePermissions(const std::string& path, std::string& error);

// True when `permissions` let the group or others read the file.
constexpr bool ReadableByOthers(unsigned permissions) { return (permissions & 044u) != 0; }

}  // namespace postrix
