#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace linux_setup {

// The value of a Content-Length header as an unsigned 64-bit decimal number.
// A leading "+" is allowed; any other sign, any other non-digit, an empty
// value or an overflow gives nothing.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

} // namespace linux_setup

namespace linux_setup {

// A Content-Range of one satisfied byte range: "bytes FIRST-LAST/TOTAL".
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t total = 0;
};

// Reads "bytes FIRST-LAST/TOTAL" with FIRST <= LAST < TOTAL; an unknown
// total ("*"), an unsatisfied range or anything else gives nothing.
std::optional<ContentRange> parse_content_range(std::string_view value);

} // namespace linux_setup
