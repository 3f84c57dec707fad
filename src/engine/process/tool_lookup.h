#pragma once

#include "engine/run_log.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linux_setup {

// Searched after PATH, because administrator tools often live outside a
// desktop user's PATH.
const std::vector<std::filesystem::path>& fixed_tool_directories();

// The first executable regular file of that name on PATH (or the default
// search path when PATH is unset), else in one of `fixed_directories`; made
// absolute against the current directory when a PATH entry is relative.
std::optional<std::filesystem::path>
find_tool(std::string_view name,
          const std::vector<std::filesystem::path>& fixed_directories = fixed_tool_directories());

// Whether find_tool finds that tool.
bool tool_available(
    std::string_view name,
    const std::vector<std::filesystem::path>& fixed_directories = fixed_tool_directories());

// Where a program that is to run as administrator lives: `fixed_directories`
// first, then only the absolute entries of PATH. A user's own directories
// (~/.local/bin, "." and the like) come early in PATH and are writable by
// any program the user runs, so they must not decide what root executes.
std::optional<std::filesystem::path> find_system_tool(
    std::string_view name,
    const std::vector<std::filesystem::path>& fixed_directories = fixed_tool_directories());

// The ldconfig programs asked about the library cache, in this order.
inline std::vector<std::string> standard_ldconfig_programs() {
    return {"ldconfig", "/sbin/ldconfig", "/usr/sbin/ldconfig"};
}

// Whether the system's library cache knows "libfuse.so.2", which AppImages
// need to mount themselves. The first ldconfig of `ldconfig_programs` that
// answers decides; each one asked goes to `log`.
bool libfuse_available(
    const std::vector<std::string>& ldconfig_programs = standard_ldconfig_programs(),
    RunLog& log = no_run_log());

} // namespace linux_setup
