#include "postrix/codec/utf8lines.h"

#include <algorithm>

#include "postrix/codec/utf8.h"

namespace postrix {

std::size_t FirstNonUtf8Line(std::string_view text) {
    Utf8Validator validator;
    if (validator.Feed(text) && validator.Finish()) return 0;
    // The fault lies in the line of its byte, an LF that should have continued a character being the end
    // of that line: the line is one more than the LFs before it.
    const std::string_view before = text.substr(0, static_cast<std::size_t>(validator.FaultAt()));
    return 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
}

}  // namespace postrix
