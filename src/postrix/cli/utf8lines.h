// Which line of a text is the first that is not UTF-8: what the run names when a text declared UTF-8 is
// not (RFC 3629).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace postrix {

// The number (from 1) of the first line of `text` that is not valid UTF-8 (IsValidUtf8), or 0 when all of
// it is. Lines end at LF; no UTF-8 sequence holds an LF byte, so the text is valid exactly when each of
// its lines is. Linear in the text.
std::size_t FirstNonUtf8Line(std::string_view text);

// FirstNonUtf8Line over a text given in blocks, cut anywhere. Memory: one block and the longest line.
class Utf8LineCheck {
public:
    void Feed(std::string_view block);
    // FirstNonUtf8Line of all the blocks fed.
    std::size_t FirstNonUtf8Line();

private:
    std::string held_;             // the line the last block left unfinished
    std::size_t linesBefore_ = 0;  // whole lines found valid before it
    std::size_t found_ = 0;        // the first line found not valid, 0 while none
};

}  // namespace postrix
