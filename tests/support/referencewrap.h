// The wrapping rules of the text agent done the plain way, for tests and the fuzz harness to compare with.
#pragma once

#include <cstdint>
#include <string>

namespace postrix::testing {

// `work` wrapped at `lineWidth`: the whole text is spliced at every break, quadratic but obviously the
// rules (a break at the last blank once the column passes the width, white space around it dropped, the
// column restarting at CR LF). The agent's linear version must give the same bytes for any text and width.
std::string ReferenceWrap(std::string work, std::uint32_t lineWidth);

}  // namespace postrix::testing
