#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// `bytes` as UTF-8, with every invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Whether `bytes` is valid UTF-8 without NUL characters, as GLib's
// validator counts it.
bool is_valid_utf8(std::string_view bytes);

// Whether `bytes` is valid UTF-8, NUL characters included.
bool is_valid_utf8_with_nul(std::string_view bytes);

// Whether `a` and `b` are equal when ASCII letters are folded to one case.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// Whether `c` has Unicode's White_Space property.
bool is_white_space(std::uint32_t c);

// `text` (valid UTF-8) without leading and trailing Unicode white space.
std::string trim_whitespace(std::string_view text);

// Splits at every occurrence of `separator`, keeping empty pieces.
std::vector<std::string> split(std::string_view text, char separator);

// The non-empty pieces of UTF-8 `text` between runs of Unicode white space.
std::vector<std::string> split_unicode_space(std::string_view text);

// Full Unicode lower-casing of UTF-8 text (one letter may become several).
std::string unicode_lower(std::string_view text);

} // namespace base
