/*
 * Checks UTF-8 with a small state machine that survives the cut between pieces: due_ counts the
 * continuation bytes still owed, and low_ and high_ bound the next one. Runs of ASCII are skipped
 * in bulk by SkipAscii. The first bad byte sets faulty_ and records its position counted over all
 * the pieces; Finish flags a text that ends inside a character.
 */
#include "postrix/codec/utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace postrix {

namespace {

// The first byte above 0x7F in [at, end), or `end`.
const unsigned char* SkipAscii(const unsigned char* at, const unsigned char* end) noexcept {
#if defined(__SSE2__)
    while (end - at >= 16) {
        const int highs = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
        // Each set bit of the mask is a byte with bit 7 set; the lowest one is the first such
        // byte.
        if (highs != 0) return at + __builtin_ctz(static_cast<unsigned>(highs));
        at += 16;
    }
#endif
    while (end - at >= 8) {
        std::uint64_t word;
        std::memcpy(&word, at, sizeof word);
        // A high byte somewhere in these 8 stops the word scan; the loop below finds which one.
        if ((word & 0x8080808080808080ULL) != 0) break;
        at += 8;
    }
    while (at < end && *at < 0x80) ++at;
    return at;
}

}  // namespace

bool IsValidUtf8(std::string_view text) noexcept {
    Utf8Validator validator;
    return validator.Feed(text) && validator.Finish();
}

bool Utf8Validator::Feed(std::string_view piece) noexcept {
    if (faulty_) return false;
    const auto* const start = reinterpret_cast<const unsigned char*>(piece.data());
    const unsigned char* const end = start + piece.size();
    const unsigned char* at = start;
    while (at < end) {
        if (due_ != 0) {
            if (*at < low_ || *at > high_) {
                faulty_ = true;
                faultAt_ = fed_ + static_cast<std::uint64_t>(at - start);
                return false;
            }
            // Only the first continuation byte has a narrowed range; the later ones take the full
            // range 0x80 to 0xBF.
            low_ = 0x80;
            high_ = 0xBF;
            --due_;
            ++at;
            continue;
        }
        at = SkipAscii(at, end);
        if (at == end) break;
        // The ranges of RFC 3629 section 4, as IsValidUtf8 takes them.
        const unsigned char lead = *at;
        // C0 and C1 would give overlong forms, and stray continuation bytes (0x80 to 0xBF) fall to
        // the fault below.
        if (lead >= 0xC2 && lead <= 0xDF) {
            due_ = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            due_ = 2;
            // E0 needs A0 or more to rule out overlong forms, and ED needs 9F or less to exclude
            // the surrogates.
            if (lead == 0xE0) low_ = 0xA0;
            if (lead == 0xED) high_ = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            due_ = 3;
            if (lead == 0xF0) low_ = 0x90;
            // F0 needs 90 or more against overlong forms, and F4 needs 8F or less to stay at or
            // below U+10FFFF.
            if (lead == 0xF4) high_ = 0x8F;
        } else {
            faulty_ = true;
            faultAt_ = fed_ + static_cast<std::uint64_t>(at - start);
            return false;
        }
        ++at;
    }
    fed_ += piece.size();
    return true;
}

bool Utf8Validator::Finish() noexcept {
    if (!faulty_ && due_ != 0) {
        faulty_ = true;
        // The missing byte is counted as the one just past the text.
        faultAt_ = fed_;
    }
    return !faulty_;
}

std::size_t Utf8CharacterCount(std::string_view text) noexcept {
    std::size_t count = 0;
    // Each byte that is not 10xxxxxx begins a character.
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

}  // namespace postrix
