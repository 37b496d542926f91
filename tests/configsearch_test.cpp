// Where the settings file is looked for when no path is given.
#include "postrix/config/configsearch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace postrix {
namespace {

// Each row gives the xdg value and the home directory, either of them unset, along with the full
// ordered candidate list. The rows show that the user file comes before the system file, and that
// an empty or relative xdg value counts as unset. When neither value is usable, for example when
// home is empty, only "/etc/postrix.ini" remains.
TEST(ConfigSearch, UserFileThenSystemFile) {
    using Strings = std::vector<std::string>;
    // `none` is a short way to write an unset value in the rows.
    const std::optional<std::string> none;
    const struct {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        Strings candidates;
    } cases[] = {
        {"/x/cfg", "/home/u", {"/x/cfg/postrix/postrix.ini", "/etc/postrix.ini"}},
        {none, "/home/u", {"/home/u/.config/postrix/postrix.ini", "/etc/postrix.ini"}},
        {"", "/home/u", {"/home/u/.config/postrix/postrix.ini", "/etc/postrix.ini"}},
        {"relative", "/home/u", {"/home/u/.config/postrix/postrix.ini", "/etc/postrix.ini"}},
        {"/x/cfg", none, {"/x/cfg/postrix/postrix.ini", "/etc/postrix.ini"}},
        {none, "", {"/etc/postrix.ini"}},
        {none, none, {"/etc/postrix.ini"}},
    };
    for (const auto& c : cases) {
        // The failure label prints "(unset)" for an absent value, so that it differs from an empty
        // string.
        EXPECT_EQ(SettingsFileCandidates(c.xdg, c.home), c.candidates)
            << c.xdg.value_or("(unset)") << " " << c.home.value_or("(unset)");
    }
}

}  // namespace
}  // namespace postrix
