// The queue as its user sees it: `postrix --queue`, `postrix-sendmail -bp`, `mailq`, and with
// --report=json the same as JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "postrix/queue/messagequeue.h"

namespace postrix {

// Several lines ending with LF: for each message its id, age, size, sender, each recipient with its state,
// the attempts, the last error in the server's words, the next try, and whether it may have been delivered
// once already (in flight when its session was lost); failed and unreadable messages too. Server texts are
// made terminal-safe. `now` in seconds since the epoch. Pure.
std::string QueueListingText(const std::string& path, const std::vector<ListedMessage>& messages, std::int64_t now);

// The same as one JSON object on one line ending with LF: {"queue": path, "messages": [...]}; server texts
// made safe as the report makes them (TerminalSafeText), bytes that are not UTF-8 written as U+FFFD. Pure.
std::string QueueListingJson(const std::string& path, const std::vector<ListedMessage>& messages, std::int64_t now);

}  // namespace postrix
