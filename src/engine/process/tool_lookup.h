#pragma once

#include "engine/run_log.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linux_setup {

// Where the programs that run as administrator, or that decide whether one
// does, are looked for: the system's own directories, never PATH.
const std::vector<std::filesystem::path>& fixed_tool_directories();

// The first executable regular file of that name in `directories` that only
// root can change: the file (symbolic links followed) and every directory
// above it belong to root and are writable by neither group nor others. The
// answer is the file's canonical path, so what runs is the file that was
// checked. PATH plays no part: a desktop user's own directories
// (~/.local/bin, "." and the like) come early in it and are writable by any
// program the user runs, so they must not decide what root executes, nor
// whether the system route is offered at all.
std::optional<std::filesystem::path> find_root_owned_tool(
    std::string_view name,
    const std::vector<std::filesystem::path>& directories = fixed_tool_directories());

// Whether find_root_owned_tool finds that tool.
bool tool_available(std::string_view name, const std::vector<std::filesystem::path>& directories =
                                               fixed_tool_directories());

// Whether `path` (absolute, without symbolic links) and every directory above
// it belong to root and are writable by neither group nor others.
bool only_root_can_change(const std::filesystem::path& path);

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
