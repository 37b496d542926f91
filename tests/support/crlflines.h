// Splits composed text into its lines.
#pragma once

#include <string>
#include <vector>

namespace postrix::testing {

// The lines of `text`, each of which must end in CR LF (the CR LF not included); a test failure is
// recorded when the text has anything after its last CR LF.
std::vector<std::string> CrLfLines(const std::string& text);

}  // namespace postrix::testing
