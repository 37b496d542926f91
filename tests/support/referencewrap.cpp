#include "support/referencewrap.h"

#include <cstddef>

namespace postrix::testing {

std::string ReferenceWrap(std::string work, std::uint32_t lineWidth) {
    // Written out here rather than taken from the library, so a fault there cannot hide in both.
    const std::string whiteSpace = " \t\n\v\f\r";
    std::size_t i = 0;
    std::size_t column = 0;
    std::size_t lastBlank = 0;
    while (i < work.size()) {
        if (work[i] == ' ') lastBlank = i;
        if (work[i] == '\r' && i + 1 < work.size() && work[i + 1] == '\n') column = 0;
        if (column > lineWidth) {
            std::string head = work.substr(0, lastBlank);
            std::string tail = work.substr(lastBlank);
            const std::size_t headEnd = head.find_last_not_of(whiteSpace);
            head.erase(headEnd == std::string::npos ? 0 : headEnd + 1);
            const std::size_t tailStart = tail.find_first_not_of(whiteSpace);
            tail.erase(0, tailStart == std::string::npos ? tail.size() : tailStart);
            work = head + "\r\n" + tail;
            column = 0;
        } else {
            ++column;
        }
        ++i;
    }
    return work;
}

}  // namespace postrix::testing
