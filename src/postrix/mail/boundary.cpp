/*
 * Picks a multipart boundary found in none of the texts: the preferred one, or else it with a "_"
 * and a suffix, retried until absent. Fallback suffixes come from the time, the process id and a
 * process-wide counter.
 */
#include "postrix/mail/boundary.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "postrix/sys/randombytes.h"
#include "postrix/text/hexdigits.h"

namespace postrix {
namespace {

bool OccursIn(std::string_view boundary, std::span<const std::string_view> texts) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](std::string_view text) { return text.find(boundary) != std::string_view::npos; });
}

std::string Hex(std::span<const unsigned char> bytes) {
    std::string text;
    AppendHex(text, bytes, HexLetters::Lower);
    return text;
}

}  // namespace

std::string ChooseBoundary(std::string_view preferred, std::span<const std::string_view> texts,
                           const std::function<std::string()>& makeSuffix) {
    if (!OccursIn(preferred, texts)) return std::string(preferred);
    for (;;) {
        const std::string suffix = "_" + makeSuffix();
        // A 25-character suffix ("_" and 24 hex digits) leaves 45 characters of preferred. A
        // suffix of 70 or more leaves none, and the resize below cuts the suffix itself.
        std::string boundary(preferred.substr(0, kMaxBoundary - std::min(suffix.size(), kMaxBoundary)));
        boundary += suffix;
        boundary.resize(std::min(boundary.size(), kMaxBoundary));
        if (!OccursIn(boundary, texts)) return boundary;
    }
}

std::string RandomBoundarySuffix() {
    std::array<unsigned char, 12> bytes{};
    if (RandomBytes(bytes)) return Hex(bytes);
    static std::atomic<std::uint32_t> counter{0};
    const auto now = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    // The counter fills the low 32 bits, so two calls within one clock tick still differ.
    const std::uint64_t mixed[] = {now, static_cast<std::uint64_t>(::getpid()) << 32 | counter++};
    std::array<unsigned char, sizeof mixed> raw{};
    // Each 64-bit value is written low byte first, 16 bytes in all and so 32 hex digits, whatever
    // the host's byte order.
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<unsigned char>(mixed[i / 8] >> (8 * (i % 8)));
    return Hex(raw);
}

}  // namespace postrix
