#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace linux_setup {

// `bytes` as UTF-8, with every invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Whether `bytes` is valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// `text` (valid UTF-8) without leading and trailing Unicode white space.
std::string trim_whitespace(std::string_view text);

// Splits at every occurrence of `separator`, keeping empty pieces.
std::vector<std::string> split(std::string_view text, char separator);

} // namespace linux_setup
