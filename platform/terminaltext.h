// Outside text made fit for one line on a user's terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace postrix {

// `text` with every LF written as `lineBreak` and every other control character (below 0x20, and 0x7F)
// as "?", so that a server or a file cannot move the cursor or rewrite what the user sees. With
// `asciiOnly`, bytes above 0x7F become "?" too: that also stops the 8-bit forms of control codes, for
// texts that are ASCII by definition (SMTP replies). Cut after `maxLength` bytes of `text`, with "..."
// to show it.
std::string TerminalLine(std::string_view text, std::size_t maxLength, bool asciiOnly, std::string_view lineBreak);

}  // namespace postrix
