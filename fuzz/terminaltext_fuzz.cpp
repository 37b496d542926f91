// Outside text made safe for a terminal line, on arbitrary bytes: nothing that a terminal could take as a
// control comes out (no C0 or C1 control, no DEL, no malformed UTF-8, no bidirectional or line-separating
// format character), and the length cap holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzzcheck.h"
#include "postrix/text/terminaltext.h"

namespace {

// Decodes one well-formed UTF-8 character at `at` (shortest form, no surrogate, at most U+10FFFF); returns
// its length, 0 when the bytes there are not one.
std::size_t DecodeOne(std::string_view text, std::size_t at, std::uint32_t& codePoint) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    std::size_t length = 0;
    if (first < 0x80) {
        codePoint = first;
        return 1;
    }
    if (first >= 0xC2 && first <= 0xDF)
        length = 2, codePoint = first & 0x1Fu;
    else if (first >= 0xE0 && first <= 0xEF)
        length = 3, codePoint = first & 0x0Fu;
    else if (first >= 0xF0 && first <= 0xF4)
        length = 4, codePoint = first & 0x07u;
    else
        return 0;
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3Fu);
    }
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < smallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t cap = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    for (const std::string_view lineBreak : {std::string_view(" / "), std::string_view("")}) {
        const std::string line = postrix::TerminalLine(text, cap, lineBreak);
        FUZZ_CHECK(line.size() <= std::min(text.size(), cap) * std::max<std::size_t>(lineBreak.size(), 1) + 3,
                   "the cap does not hold");
        for (std::size_t at = 0; at < line.size();) {
            std::uint32_t c = 0;
            const std::size_t length = DecodeOne(line, at, c);
            FUZZ_CHECK(length > 0, "malformed UTF-8 comes out");
            FUZZ_CHECK(c >= 0x20 && c != 0x7F, "a C0 control or DEL comes out");
            FUZZ_CHECK(!(c >= 0x80 && c <= 0x9F), "a C1 control comes out");
            FUZZ_CHECK(!(c >= 0x202A && c <= 0x202E) && !(c >= 0x2066 && c <= 0x2069) && c != 0x2028 && c != 0x2029,
                       "a bidirectional or line-separating format character comes out");
            at += length;
        }
    }
    return 0;
}
