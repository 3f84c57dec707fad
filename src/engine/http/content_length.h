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
