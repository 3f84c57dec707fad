#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace linux_setup {

// Whether `text` is well-formed UTF-8. NUL characters count as valid, as they
// are in UTF-8.
bool is_valid_utf8(std::string_view text);

// `text` without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

// The non-empty pieces of `text` between runs of Unicode white space.
std::vector<std::string> split_unicode_space(std::string_view text);

// Full Unicode lower-casing of UTF-8 text (one letter may become several).
std::string unicode_lower(std::string_view text);

} // namespace linux_setup
