// Mistyped settings keys: a key the program does not know, close to one it does ("prot" for "port").
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace postrix {

// The number of single-character insertions, deletions, substitutions and swaps of two neighbours that
// turn `a` into `b` (optimal string alignment distance), letters compared without regard to ASCII case.
std::size_t KeyDistance(std::string_view a, std::string_view b);

// The known key `key` was most likely meant to be: the nearest of `known` (the first of equals) when it is
// within two edits and the edits are fewer than half the key's letters, so that short keys of other
// meaning ("to", "id") are not all taken for typos. Nothing for a key that is itself known.
std::optional<std::string> MeantKey(std::string_view key, std::span<const std::string_view> known);

}  // namespace postrix
