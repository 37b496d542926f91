/*
 * Cuts text at each CR LF into lines without the terminators. It records a test failure when bytes
 * remain after the last CR LF; empty text gives no lines.
 */
#include "support/crlflines.h"

#include <gtest/gtest.h>

namespace postrix::testing {

std::vector<std::string> CrLfLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    EXPECT_EQ(start, text.size()) << "text does not end in CR LF";
    return lines;
}

}  // namespace postrix::testing
