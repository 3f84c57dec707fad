#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace linux_setup {

// Searched after PATH, because administrator tools often live outside a
// desktop user's PATH.
const std::vector<std::filesystem::path>& fixed_tool_directories();

// Whether an executable regular file of that name is on PATH (or the default
// search path when PATH is unset) or in one of `fixed_directories`.
bool tool_available(
    std::string_view name,
    const std::vector<std::filesystem::path>& fixed_directories = fixed_tool_directories());

// Whether the system's library cache knows "libfuse.so.2", which AppImages
// need to mount themselves. The first ldconfig of `ldconfig_programs` that
// answers decides.
bool libfuse_available(const std::vector<std::string>& ldconfig_programs = {
                           "ldconfig", "/sbin/ldconfig", "/usr/sbin/ldconfig"});

} // namespace linux_setup
