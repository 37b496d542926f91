// WrapText against the plain reference version of its rules, for any text and width; and, independently of
// both, that wrapping only ever replaces runs of spaces with CR LF (or drops those that end a line) and never
// touches a line that fits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "postrix/mail/textplain.h"
#include "support/referencewrap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks the width: mostly small ones, where breaks happen, sometimes the extremes.
    std::uint32_t width = data[0];
    if (width == 255) width = 0xFFFFFFFFu;
    if (width == 254) width = 0x80000000u;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string wrapped = postrix::TextPlainAgent::WrapText(text, width);
    FUZZ_CHECK(wrapped == postrix::testing::ReferenceWrap(text, width), "WrapText differs from the plain rules");
    std::size_t spaces = 0;
    for (const char c : text) spaces += c == ' ' ? 1 : 0;
    FUZZ_CHECK(wrapped.size() <= text.size() + spaces, "a break put CR LF where there was no space");
    // Taking out every CR LF and every space of both leaves the same characters: nothing but spaces went,
    // never a tab.
    const auto strip = [](const std::string& value) {
        std::string kept;
        for (const char c : value) {
            if (c != '\r' && c != '\n' && c != ' ') kept += c;
        }
        return kept;
    };
    FUZZ_CHECK(strip(wrapped) == strip(text), "wrapping changed more than spaces and line ends");
    if (width == 0 || text.size() <= width) FUZZ_CHECK(wrapped == text, "a text that fits was changed");
    return 0;
}
