// The wrapping rules of the text agent done the plain way, for tests and the fuzz harness to compare with.
#pragma once

#include <cstdint>
#include <string>

namespace postrix::testing {

// `text` wrapped at `width`, written straight from the rules rather than for speed: the text is cut into
// lines at CR LF, LF and CR; a line longer than `width` characters (UTF-8 characters when the whole text is
// valid UTF-8, else bytes) is cut into its leading blanks, its words with the run of blanks before each,
// and its trailing blanks (blanks being spaces: a tab is part of a word), and the words are dealt out
// greedily onto pieces joined by CR LF; the trailing blanks end the last piece when they fit on it and are
// dropped when they do not. Width 0: the text unchanged. The agent's linear version must give the same bytes
// for any text and width.
std::string ReferenceWrap(const std::string& text, std::uint32_t width);

}  // namespace postrix::testing
