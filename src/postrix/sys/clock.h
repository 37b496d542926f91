// Wall-clock time and its RFC 5322 rendering.
#pragma once

#include <ctime>
#include <string>

namespace postrix {

// The current calendar time in whole seconds.
std::time_t CurrentTime() noexcept;

// `when` in local time as an RFC 5322 section 3.3 date-time, such as "Wed, 16 Dec 2026 00:53:07 +0100":
// English names whatever the locale, four-digit year, numeric zone.
std::string FormatRfc5322Date(std::time_t when);

// The same from an already broken-down local time and its offset east of UTC in seconds.
std::string FormatRfc5322Date(const std::tm& local, long utcOffsetSeconds);

}  // namespace postrix
