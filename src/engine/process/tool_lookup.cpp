/*
 * Looks up administrator tools only in fixed system directories. A candidate counts only when the
 * file and every directory above it belong to root and are writable by neither group nor others.
 * The canonical path is what is returned, so the file that runs is the one that was checked.
 * libfuse_available lets the first ldconfig that produces output decide.
 */
#include "engine/process/tool_lookup.h"

#include "engine/process/child_process.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace linux_setup {
namespace {

// A regular file (through symbolic links) that someone may execute.
bool is_executable_file(const std::filesystem::path& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return false;
    // 0111 accepts an execute bit for owner, group or others; stat follows links, so a dangling
    // link or a directory yields false.
    return S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

} // namespace

const std::vector<std::filesystem::path>& fixed_tool_directories() {
    static const std::vector<std::filesystem::path> directories = {"/usr/sbin", "/sbin", "/usr/bin",
                                                                   "/bin"};
    return directories;
}

bool only_root_can_change(const std::filesystem::path& path) {
    if (!path.is_absolute())
        return false;
    // Climbs from the file itself to the root, for example /usr/bin/x, /usr/bin, /usr, then /; any
    // symbolic link on the way fails, so the path must already be canonical.
    for (std::filesystem::path step = path;; step = step.parent_path()) {
        struct stat info;
        if (lstat(step.c_str(), &info) != 0 || S_ISLNK(info.st_mode))
            return false;
        if (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return false;
        if (step == step.root_path())
            return true;
    }
}

std::optional<std::filesystem::path>
find_root_owned_tool(std::string_view name, const std::vector<std::filesystem::path>& directories) {
    for (const std::filesystem::path& directory : directories) {
        const std::filesystem::path candidate = directory / name;
        // A relative directory is skipped, so the answer never depends on the working directory.
        if (!directory.is_absolute() || !is_executable_file(candidate))
            continue;
        std::error_code error;
        std::filesystem::path real = std::filesystem::canonical(candidate, error);
        if (!error && only_root_can_change(real))
            return real;
    }
    return std::nullopt;
}

bool tool_available(std::string_view name, const std::vector<std::filesystem::path>& directories) {
    return find_root_owned_tool(name, directories).has_value();
}

bool libfuse_available(const std::vector<std::string>& ldconfig_programs, RunLog& log) {
    for (const std::string& program : ldconfig_programs) {
        if (std::optional<std::string> listing =
                capture_output(program, {"-p"}, kHelperTimeLimit, log))
            return listing->find("libfuse.so.2") != std::string::npos;
    }
    return false;
}

} // namespace linux_setup
