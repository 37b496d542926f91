// Which line of a text is the first that is not UTF-8: what the run names when a text declared UTF-8 is
// not (RFC 3629).
#pragma once

#include <cstddef>
#include <string_view>

namespace postrix {

// The number (from 1) of the first line of `text` that is not valid UTF-8 (IsValidUtf8), or 0 when all of
// it is. Lines end at LF; no UTF-8 sequence holds an LF byte, so the text is valid exactly when each of
// its lines is. Linear in the text. (A text read in blocks is checked as it is examined: ExamineTextFile.)
std::size_t FirstNonUtf8Line(std::string_view text);

}  // namespace postrix
