/*
 * Suggests the known settings key that an unknown key was probably meant to be, using a
 * case-insensitive edit distance that counts a swap of neighbours as one edit.
 */
#include "postrix/config/keytypos.h"

#include <algorithm>
#include <vector>

#include "postrix/text/asciitext.h"

namespace postrix {

std::size_t KeyDistance(std::string_view a, std::string_view b) {
    // Three rows of the dynamic-programming table are all a swap looks back at.
    std::vector<std::size_t> before(b.size() + 1);
    std::vector<std::size_t> previous(b.size() + 1);
    std::vector<std::size_t> current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const bool same = LowerAscii(a[i - 1]) == LowerAscii(b[j - 1]);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && LowerAscii(a[i - 1]) == LowerAscii(b[j - 2]) &&
                LowerAscii(a[i - 2]) == LowerAscii(b[j - 1])) {
                // `before` holds row i - 2, so "prot" against "port" reaches 1 here through the
                // swapped "ro" and "or".
                current[j] = std::min(current[j], before[j - 2] + 1);
            }
        }
        before.swap(previous);
        previous.swap(current);
    }
    // After the last rotation `previous` is the row just finished; for an empty `a` it is still
    // row 0, giving b.size().
    return previous[b.size()];
}

std::optional<std::string> MeantKey(std::string_view key, std::span<const std::string_view> known) {
    std::optional<std::string> meant;
    std::size_t best = 3;  // within two edits
    for (const std::string_view candidate : known) {
        const std::size_t distance = KeyDistance(key, candidate);
        if (distance == 0) return std::nullopt;
        // "cc" against "bcc" is one edit, but 2 < 2 fails, so nothing is suggested; an exact match
        // anywhere returns nothing even after an earlier candidate was kept.
        if (distance < best && distance * 2 < key.size()) {
            best = distance;
            meant = std::string(candidate);
        }
    }
    return meant;
}

}  // namespace postrix
