#include "postrix/codec/utf8.h"

#include <cstdint>
#include <cstring>

namespace postrix {

bool IsValidUtf8(std::string_view text) noexcept {
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = at + text.size();
    while (at < end) {
        // Text is mostly ASCII: eight bytes with no high bit go by in one test.
        if (end - at >= 8) {
            std::uint64_t word;
            std::memcpy(&word, at, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                at += 8;
                continue;
            }
        }
        const unsigned char lead = *at;
        if (lead < 0x80) {
            ++at;
            continue;
        }
        // The ranges of RFC 3629 section 4: the second byte's range rules out overlong forms (after E0 and
        // F0), surrogates (after ED) and code points above U+10FFFF (after F4) at once.
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;  // a continuation byte without a lead, C0 and C1 (overlong), or F5 and above
        }
        if (static_cast<std::size_t>(end - at) < length) return false;
        if (at[1] < low || at[1] > high) return false;
        for (std::size_t i = 2; i < length; ++i) {
            if ((at[i] & 0xC0) != 0x80) return false;
        }
        at += length;
    }
    return true;
}

std::size_t Utf8CharacterCount(std::string_view text) noexcept {
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

}  // namespace postrix
