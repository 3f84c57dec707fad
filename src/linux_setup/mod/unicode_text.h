#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace linux_setup {

// The non-empty pieces of UTF-8 `text` between runs of Unicode white space.
std::vector<std::string> split_unicode_space(std::string_view text);

// Full Unicode lower-casing of UTF-8 text (one letter may become several).
std::string unicode_lower(std::string_view text);

} // namespace linux_setup
