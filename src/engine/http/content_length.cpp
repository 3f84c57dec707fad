/*
 * Parses Content-Length and Content-Range values digit by digit into unsigned 64-bit numbers,
 * refusing any non-digit and any overflow.
 */
#include "engine/http/content_length.h"

#include <limits>

namespace linux_setup {

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    if (!value.empty() && value.front() == '+')
        value.remove_prefix(1);
    if (value.empty())
        return std::nullopt;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t number = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // This checks whether number * 10 + digit would pass the maximum without computing it.
        // With number 1844674407370955161, the digit 5 is accepted (the result is exactly the
        // maximum), and 6 is refused.
        if (number > (kMax - digit) / 10)
            return std::nullopt;
        number = number * 10 + digit;
    }
    return number;
}

} // namespace linux_setup

namespace linux_setup {

std::optional<ContentRange> parse_content_range(std::string_view value) {
    if (!value.starts_with("bytes "))
        return std::nullopt;
    value.remove_prefix(6);
    const std::size_t dash = value.find('-');
    const std::size_t slash = value.find('/');
    // A slash before the dash, as in "bytes 5/9-3", is malformed.
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    // Plain digits only: the parts are what a server writes, never signed.
    auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
        // parse_content_length would accept a leading "+", so it is refused here.
        if (digits.empty() || digits.front() == '+')
            return std::nullopt;
        return parse_content_length(digits);
    };
    auto first = number(value.substr(0, dash));
    auto last = number(value.substr(dash + 1, slash - dash - 1));
    auto total = number(value.substr(slash + 1));
    // The total "*" fails as a number. "bytes 0-9/10" passes, but "bytes 0-10/10" ends past the
    // file and is refused.
    if (!first || !last || !total || *first > *last || *last >= *total)
        return std::nullopt;
    return ContentRange{*first, *last, *total};
}

} // namespace linux_setup
