#include "postrix/cli/utf8lines.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "postrix/codec/utf8.h"

namespace postrix {

namespace {

// How many LF bytes `text` holds, eight bytes counted at a time: a byte of `lows` is 0x80 exactly where
// the byte of `word` is an LF, without the borrows of a subtraction.
std::size_t LineFeeds(std::string_view text) {
    constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7FULL;
    constexpr std::uint64_t kLineFeeds = 0x0A0A0A0A0A0A0A0AULL;
    std::size_t count = 0;
    std::size_t at = 0;
    for (; text.size() - at >= 8; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, sizeof word);
        word ^= kLineFeeds;
        const std::uint64_t lows = ~(((word & kLows) + kLows) | word | kLows);
        // One bit in each byte that is an LF, summed by a multiplication into the top byte (a population
        // count would be a library call on processors the build does not assume).
        count += static_cast<std::size_t>(((lows >> 7) * 0x0101010101010101ULL) >> 56);
    }
    for (; at < text.size(); ++at) count += text[at] == '\n' ? 1 : 0;
    return count;
}

}  // namespace

std::size_t FirstNonUtf8Line(std::string_view text) {
    // Checked whole, and line by line only to name the line that is not.
    if (IsValidUtf8(text)) return 0;
    std::size_t line = 1;
    for (std::size_t start = 0;; ++line) {
        const std::size_t end = text.find('\n', start);
        if (!IsValidUtf8(text.substr(start, end == std::string_view::npos ? end : end - start))) return line;
        if (end == std::string_view::npos) return 0;
        start = end + 1;
    }
}

void Utf8LineCheck::Feed(std::string_view block) {
    if (found_ != 0) return;
    const std::size_t lastLf = block.rfind('\n');
    if (lastLf == std::string_view::npos) {
        held_.append(block);
        return;
    }
    // The held line is completed by the block's first line; the rest of the block's whole lines are
    // checked where they lie.
    const std::size_t firstLf = block.find('\n');
    held_.append(block.substr(0, firstLf));
    if (IsValidUtf8(held_)) {
        const std::string_view whole = block.substr(firstLf + 1, lastLf - std::min(lastLf, firstLf + 1));
        if (const std::size_t line = postrix::FirstNonUtf8Line(lastLf > firstLf ? whole : std::string_view());
            line != 0) {
            found_ = linesBefore_ + 1 + line;
        } else {
            linesBefore_ += 1 + (lastLf > firstLf ? LineFeeds(whole) + 1 : 0);
        }
    } else {
        found_ = linesBefore_ + 1;
    }
    held_.assign(block.substr(lastLf + 1));
}

std::size_t Utf8LineCheck::FirstNonUtf8Line() {
    if (found_ == 0 && !IsValidUtf8(held_)) found_ = linesBefore_ + 1;
    return found_;
}

}  // namespace postrix
