// Finding line breaks in a text fast: the search every streamed text and every message's dot handling
// runs over each of its bytes.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace postrix {

// The first CR or LF in [at, end), or `end` when there is none. Sixteen bytes are tested at a time (eight
// where SSE2 is missing), so that one search covers both bytes in a single pass over the text.
inline const char* FindLineBreak(const char* at, const char* end) noexcept {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    while (end - at >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
        if (hits != 0) return at + __builtin_ctz(static_cast<unsigned>(hits));
        at += 16;
    }
#endif
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    while (end - at >= 8) {
        std::uint64_t word;
        std::memcpy(&word, at, sizeof word);
        const std::uint64_t crs = word ^ (kOnes * '\r');
        const std::uint64_t lfs = word ^ (kOnes * '\n');
        if ((((crs - kOnes) & ~crs) | ((lfs - kOnes) & ~lfs)) & kHighs) break;
        at += 8;
    }
    while (at < end && *at != '\r' && *at != '\n') ++at;
    return at;
}

}  // namespace postrix
