#include "postrix/sys/clock.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace postrix {
namespace {

// Fixed English names: strftime's %a and %b follow the locale, and RFC 5322 readers only know these.
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::time_t CurrentTime() noexcept { return std::time(nullptr); }

std::string FormatRfc5322Date(const std::tm& local, long utcOffsetSeconds) {
    const char* day = (local.tm_wday >= 0 && local.tm_wday < 7) ? kDayNames[local.tm_wday] : "Sun";
    const char* month = (local.tm_mon >= 0 && local.tm_mon < 12) ? kMonthNames[local.tm_mon] : "Jan";
    const char sign = utcOffsetSeconds < 0 ? '-' : '+';
    const long offsetMinutes = std::labs(utcOffsetSeconds) / 60;
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%s, %02d %s %04ld %02d:%02d:%02d %c%02ld%02ld", day, local.tm_mday, month,
                  static_cast<long>(local.tm_year) + 1900L, local.tm_hour, local.tm_min, local.tm_sec, sign,
                  offsetMinutes / 60, offsetMinutes % 60);
    return text.data();
}

std::string FormatRfc5322Date(std::time_t when) {
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) {
        // Out of the range the C library can break down: say so in UTC terms rather than print garbage.
        when = 0;
        gmtime_r(&when, &local);
        return FormatRfc5322Date(local, 0);
    }
    return FormatRfc5322Date(local, local.tm_gmtoff);
}

}  // namespace postrix
