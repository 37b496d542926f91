// Mistyped settings keys: the edit distance, and which known key a typo was meant to be.
#include "postrix/config/keytypos.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace postrix {
namespace {

TEST(KeyTypos, EditDistance) {
    const struct {
        std::string_view a;
        std::string_view b;
        std::size_t distance;
    } cases[] = {
        {"port", "port", 0},      {"PORT", "port", 0},     {"prot", "port", 1}, {"subjet", "subject", 1},
        {"sever", "server", 1},   {"servre", "server", 1}, {"tsl", "tls", 1},   {"from", "form", 1},
        {"abc", "", 3},           {"", "abc", 3},          {"ca", "abc", 3},    {"timeuot", "timeout", 1},
        {"kitten", "sitting", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(KeyDistance(c.a, c.b), c.distance) << c.a << " " << c.b;
}

TEST(KeyTypos, MeantKeyIsTheNearestWithinTwoEdits) {
    constexpr std::string_view known[] = {"server", "port", "from", "subject", "tls", "user", "cc", "bcc"};
    const struct {
        std::string_view key;
        std::optional<std::string> meant;
    } cases[] = {
        {"prot", "port"},
        {"subjet", "subject"},
        {"Sever", "server"},
        {"usre", "user"},
        {"fromm", "from"},
        {"port", std::nullopt},         // known
        {"greeting", std::nullopt},     // a message, far from every key
        {"hi", std::nullopt},           // too short to tell from "cc"
        {"pt", std::nullopt},           // two edits are too many for two letters
        {"subjectline", std::nullopt},  // more than two edits
    };
    for (const auto& c : cases) EXPECT_EQ(MeantKey(c.key, known), c.meant) << c.key;
}

}  // namespace
}  // namespace postrix
