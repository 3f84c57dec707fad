#include "engine/manifest/utc_time.h"

#include <gtest/gtest.h>

namespace linux_setup {
namespace {

using namespace std::chrono;

TEST(UtcTime, ReadsTheZuluFormAndWritesItBack) {
    struct Case {
        const char* text;
        sys_seconds time;
    };
    const Case cases[] = {
        {"2027-01-31T00:00:00Z", sys_days{year{2027} / 1 / 31}},
        {"1970-01-01T00:00:00Z", sys_seconds{}},
        {"2028-02-29T23:59:59Z",
         sys_days{year{2028} / 2 / 29} + hours(23) + minutes(59) + seconds(59)},
        {"1969-12-31T23:59:59Z", sys_seconds{} - seconds(1)},
        {"9999-12-31T23:59:59Z",
         sys_days{year{9999} / 12 / 31} + hours(23) + minutes(59) + seconds(59)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_utc_time(c.text), c.time);
        EXPECT_EQ(format_utc_time(c.time), c.text);
    }
}

// One spelling per instant: everything RFC 3339 allows beyond the plain
// Zulu form, and everything it does not allow, is refused.
TEST(UtcTime, RefusesEveryOtherSpelling) {
    const char* refused[] = {
        "",
        "2027-01-31",
        "2027-01-31T00:00:00",       // no zone
        "2027-01-31T00:00:00+00:00", // numeric offset
        "2027-01-31T01:00:00+01:00",
        "2027-01-31T00:00:00.5Z", // fractional seconds
        "2027-01-31t00:00:00z",   // lower-case letters
        "2027-01-31 00:00:00Z",   // space for T
        "2027-01-31T00:00:60Z",   // leap second
        "2027-01-31T24:00:00Z",
        "2027-01-31T00:60:00Z",
        "2027-02-29T00:00:00Z", // not a leap year
        "2027-04-31T00:00:00Z",
        "2027-13-01T00:00:00Z",
        "2027-00-10T00:00:00Z",
        "2027-01-00T00:00:00Z",
        "+027-01-31T00:00:00Z",
        "2027-1-031T00:00:00Z",
        "2027-01-31T00:00:00Z ",
        " 2027-01-31T00:00:00Z",
        "2027-01-31T0a:00:00Z",
        "20270-01-31T00:00:00Z",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_utc_time(text));
    }
}

} // namespace
} // namespace linux_setup
