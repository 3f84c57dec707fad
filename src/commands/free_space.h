#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace setup {

// `path` itself when it names an existing file system object (symbolic links
// followed), else its nearest lexical ancestor that does; nothing when the
// walk runs out of ancestors (the empty text, or a relative path whose first
// component is missing). The current directory is never tried on its own.
std::optional<std::string> nearest_existing_path(std::string_view path);

// Bytes available to unprivileged users on the file system that holds `path`,
// or of its nearest existing ancestor when `path` does not exist yet (a
// directory about to be created). Nothing when no such ancestor exists or the
// query fails.
std::optional<std::uint64_t> free_space(std::string_view path);

} // namespace setup
