// The boundary of a multipart body (RFC 2046 section 5.1.1): a text that must not occur in any part.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace postrix {

// Longest boundary (RFC 2046 section 5.1.1).
inline constexpr std::size_t kMaxBoundary = 70;

// `preferred` when it occurs in none of `texts`. Otherwise `preferred` (cut so that the result keeps within
// kMaxBoundary) followed by "_" and a suffix from `makeSuffix`, asking for new suffixes until the result
// occurs in none of the texts. A suffix must be made of characters a boundary may hold (letters and
// digits do) and should be unpredictable (RandomBoundarySuffix), so that no text can be made to hold
// every choice. Linear in the total length of the texts for each choice tried.
std::string ChooseBoundary(std::string_view preferred, std::span<const std::string_view> texts,
                           const std::function<std::string()>& makeSuffix);

// 24 hexadecimal digits from the system's cryptographic random source; when it gives none, 32 digits
// from the time, the process id and a counter, which still differ from one call to the next.
std::string RandomBoundarySuffix();

}  // namespace postrix
