/*
 * Converts between the manifest's fixed 20-character UTC time text and std::chrono::sys_seconds.
 * parse_utc_time checks the separators, reads each number with digits, and leaves impossible dates
 * to year_month_day. format_utc_time splits the time into a day and a time of day and prints both
 * in the same layout.
 */
#include "engine/manifest/utc_time.h"

#include <cstdio>

namespace linux_setup {
namespace {

// The decimal number of the `length` digits at `at`, or nothing when any of
// them is not an ASCII digit.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t length) {
    // Callers keep at + length within text; parse_utc_time does so by requiring 20 characters
    // first. Four digits reach at most 9999, so int cannot overflow.
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

std::optional<std::chrono::sys_seconds> parse_utc_time(std::string_view text) {
    using namespace std::chrono;
    // 2027-01-31T00:00:00Z
    // 0123456789012345678901
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    auto y = digits(text, 0, 4);
    auto mo = digits(text, 5, 2);
    auto d = digits(text, 8, 2);
    auto h = digits(text, 11, 2);
    auto mi = digits(text, 14, 2);
    auto s = digits(text, 17, 2);
    // Only the clock fields are range-checked here, so 24:00:00 and a leap second 60 are refused;
    // month and day ranges are left to date.ok().
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59)
        return std::nullopt;
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)},
                              day{static_cast<unsigned>(*d)}};
    // Catches month 13, day 00 and dates such as 2027-02-29.
    if (!date.ok())
        return std::nullopt;
    // For example, 2027-01-31T12:30:05Z is midnight of that day plus 43200 + 1800 + 5 = 45005
    // seconds.
    return sys_days{date} + hours{*h} + minutes{*mi} + seconds{*s};
}

std::string format_utc_time(std::chrono::sys_seconds time) {
    using namespace std::chrono;
    // floor rather than truncation keeps times before 1970 on the right day, so the time of day
    // below is never negative.
    const sys_days day_start = floor<days>(time);
    const year_month_day date{day_start};
    const hh_mm_ss clock{time - day_start};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

} // namespace linux_setup
