/*
 * Checks that FormatRfc5322Date writes the RFC 5322 date form, with English day and month names
 * and a numeric zone. It is tested both from a broken-down time with an offset in seconds and from
 * a time_t in the process's local zone, under another locale.
 */
#include "postrix/sys/clock.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <regex>

namespace postrix {
namespace {

std::tm MakeTm(int year, int month, int day, int weekday, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    // The weekday is passed in rather than worked out, so each case passes the one that matches
    // its date.
    t.tm_wday = weekday;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(Rfc5322Date, FormatsNamesYearAndNumericZone) {
    struct Case {
        std::tm local;
        long offset;
        const char* expected;
    };
    // The offset is in seconds east of UTC: -(9 * 3600 + 30 * 60) is -34200 and prints as "-0930".
    const Case cases[] = {
        {MakeTm(2026, 12, 16, 3, 0, 53, 7), 3600, "Wed, 16 Dec 2026 00:53:07 +0100"},
        {MakeTm(1999, 1, 3, 0, 23, 5, 9), 0, "Sun, 03 Jan 1999 23:05:09 +0000"},
        {MakeTm(2030, 7, 31, 3, 12, 0, 0), -(9 * 3600 + 30 * 60), "Wed, 31 Jul 2030 12:00:00 -0930"},
        {MakeTm(2024, 3, 1, 5, 1, 2, 3), 5 * 3600 + 45 * 60, "Fri, 01 Mar 2024 01:02:03 +0545"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatRfc5322Date(c.local, c.offset), c.expected);
}

TEST(Rfc5322Date, StaysEnglishAndRfcShapedInLocalTime) {
    // Another locale must not change the names, whatever the machine has installed.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // 2026-12-16 00:53:07 UTC is 01:53:07 in Berlin in winter.
    EXPECT_EQ(FormatRfc5322Date(static_cast<std::time_t>(1797382387)), "Wed, 16 Dec 2026 01:53:07 +0100");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Locale and zone are process-wide, so they are set to "C" and UTC again before the shape
    // check on the current time.
    std::setlocale(LC_ALL, "C");
    const std::regex shape(R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} [+-]\d{4})");
    EXPECT_TRUE(std::regex_match(FormatRfc5322Date(CurrentTime()), shape));
}

}  // namespace
}  // namespace postrix
