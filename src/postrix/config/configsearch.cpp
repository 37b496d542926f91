/*
 * Lists the settings-file paths that follow from the environment and returns the first one present
 * on disk, naming every path tried when none is.
 */
#include "postrix/config/configsearch.h"

#include <sys/stat.h>

#include <cstdlib>

namespace postrix {

namespace {

std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::vector<std::string> SettingsFileCandidates(const std::optional<std::string>& xdgConfigHome,
                                                const std::optional<std::string>& home) {
    std::vector<std::string> candidates;
    // A relative or empty XDG_CONFIG_HOME is passed over and HOME is used instead; the system file
    // is always the last candidate.
    if (xdgConfigHome && xdgConfigHome->starts_with("/")) {
        candidates.push_back(*xdgConfigHome + "/postrix/postrix.ini");
    } else if (home && !home->empty()) {
        candidates.push_back(*home + "/.config/postrix/postrix.ini");
    }
    candidates.emplace_back(kSystemSettingsFile);
    return candidates;
}

std::optional<std::string> FindSettingsFile(std::string& problem) {
    const std::vector<std::string> candidates =
        SettingsFileCandidates(Environment("XDG_CONFIG_HOME"), Environment("HOME"));
    std::string looked;
    for (const std::string& candidate : candidates) {
        struct stat status {};
        // lstat does not follow a final symbolic link, so a link whose target is missing still
        // counts as present.
        if (::lstat(candidate.c_str(), &status) == 0) return candidate;
        looked += (looked.empty() ? "" : ", ") + candidate;
    }
    problem = "no settings file: none of " + looked + " exists; name one with -C FILE or --config=FILE";
    return std::nullopt;
}

}  // namespace postrix
