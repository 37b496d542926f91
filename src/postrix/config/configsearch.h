// Where the settings file is when the command line names none: the user's, else the system's.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace postrix {

// The system's settings file, used when the user has none.
inline constexpr const char* kSystemSettingsFile = "/etc/postrix.ini";

// The places to look, in order: $XDG_CONFIG_HOME/postrix/postrix.ini when `xdgConfigHome` is an absolute
// path (the XDG Base Directory rule: a relative one is ignored), else $HOME/.config/postrix/postrix.ini
// when `home` is set and not empty; then kSystemSettingsFile. Pure.
std::vector<std::string> SettingsFileCandidates(const std::optional<std::string>& xdgConfigHome,
                                                const std::optional<std::string>& home);

// The first of SettingsFileCandidates (for this process's XDG_CONFIG_HOME and HOME) that exists, as
// lstat sees it: a file that exists but cannot be read is that file's error to report, not a reason to
// take another. Nothing, with `problem` naming every place looked at, when none exists.
std::optional<std::string> FindSettingsFile(std::string& problem);

}  // namespace postrix
