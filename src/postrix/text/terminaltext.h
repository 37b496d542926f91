// Outside text (a server's reply, a file name, a setting) made fit for one line on a user's terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace postrix {

// `text` with every LF written as `lineBreak`, cut after `maxLength` bytes of `text` with "..." to show it.
// One rule decides what may reach the terminal, so that a server or a file can neither move the cursor nor
// rewrite or reorder what the user sees:
//   - printable ASCII and well-formed UTF-8 characters stay as they are;
//   - every other character becomes one "?": C0 controls (CR and tab included) and DEL, the C1 controls
//     U+0080 to U+009F (so "\xC2\x9B", the 8-bit CSI, never arrives whole), the line and paragraph
//     separators U+2028 and U+2029, and the bidirectional embeddings, overrides and isolates U+202A to
//     U+202E and U+2066 to U+2069;
//   - every byte that is not part of a well-formed UTF-8 sequence (a lone 8-bit byte such as 0x9B, an
//     over-long or surrogate form, a sequence cut short) becomes one "?".
// A character that the cut would split is left out whole. The result holds at most
// min(size, maxLength) * max(1, lineBreak.size()) + 3 bytes.
std::string TerminalLine(std::string_view text, std::size_t maxLength, std::string_view lineBreak);

// `text` whole, for a document that a program reads and may then show (the JSON report): TerminalLine's
// rule with nothing cut and every LF kept, except that a byte which is not part of a well-formed UTF-8
// sequence becomes U+FFFD instead of "?", so that the result is UTF-8 and says where the text was not. The
// characters TerminalLine makes "?" (C0 controls but LF, DEL, C1 controls, U+2028, U+2029 and the
// bidirectional embeddings, overrides and isolates) are "?" here too.
std::string TerminalSafeText(std::string_view text);

}  // namespace postrix
