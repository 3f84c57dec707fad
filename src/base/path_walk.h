#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// `path` itself when `accept` takes it, else its nearest lexical ancestor
// that `accept` takes; nothing when the walk runs out of ancestors (the empty
// text, or a relative path whose first component is refused). "."
// components are not ancestors of their own, and the current directory is
// never tried on its own.
std::optional<std::string>
nearest_accepted_ancestor(std::string_view path,
                          const std::function<bool(const std::string&)>& accept);

// The same walk for the nearest existing directory (symbolic links followed).
std::optional<std::string> nearest_existing_directory(std::string_view path);

} // namespace base
