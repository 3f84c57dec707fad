#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace linux_setup {

// Reads a UTC time in the one RFC 3339 form the manifest uses,
// "YYYY-MM-DDTHH:MM:SSZ": upper-case "T" and "Z", whole seconds. Fractional
// seconds, numeric offsets (even "+00:00"), lower-case letters, a space for
// "T" and leap seconds are refused, so that one instant has one spelling and
// the text the vendor wrote is the text the user is shown.
std::optional<std::chrono::sys_seconds> parse_utc_time(std::string_view text);

// The same form, for a time that parse_utc_time accepted.
std::string format_utc_time(std::chrono::sys_seconds time);

} // namespace linux_setup
