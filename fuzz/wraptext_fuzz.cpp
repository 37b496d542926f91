// WrapText against the rules done the plain way: the whole work text spliced at every break. Quadratic,
// but obviously the rules; the agent's linear version must give the same bytes for any text and width.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "helpers/textplain.h"

namespace {

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string PlainWrap(std::string work, std::uint32_t width) {
    std::size_t i = 0;
    std::size_t column = 0;
    std::size_t lastBlank = 0;
    while (i < work.size()) {
        if (work[i] == ' ') lastBlank = i;
        if (work[i] == '\r' && i + 1 < work.size() && work[i + 1] == '\n') column = 0;
        if (column > width) {
            std::string head = work.substr(0, lastBlank);
            std::string tail = work.substr(lastBlank);
            while (!head.empty() && IsWhiteSpace(head.back())) head.pop_back();
            std::size_t start = 0;
            while (start < tail.size() && IsWhiteSpace(tail[start])) ++start;
            work = head + "\r\n" + tail.substr(start);
            column = 0;
        } else {
            ++column;
        }
        ++i;
    }
    return work;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks the width: mostly small ones, where breaks happen, sometimes the extremes.
    std::uint32_t width = data[0];
    if (width == 255) width = 0xFFFFFFFFu;
    if (width == 254) width = 0x80000000u;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string wrapped = postrix::TextPlainAgent::WrapText(text, width);
    FUZZ_CHECK(wrapped == PlainWrap(text, width), "WrapText differs from the plain rules");
    FUZZ_CHECK(wrapped.size() <= 3 * text.size() + 2, "each break adds at most two characters");
    return 0;
}
