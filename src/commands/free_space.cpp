/*
 * Answers free_space for a path that may not exist yet by walking up to the nearest ancestor stat
 * accepts, then asking statvfs about its file system.
 */
#include "commands/free_space.h"

#include "base/path_walk.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace setup {
namespace {

bool exists(const std::string& path) {
    // A NUL would cut the C string short and stat another path.
    if (path.find('\0') != std::string::npos)
        return false;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

std::optional<std::string> nearest_existing_path(std::string_view path) {
    return base::nearest_accepted_ancestor(path, exists);
}

std::optional<std::uint64_t> free_space(std::string_view path) {
    const std::optional<std::string> existing = nearest_existing_path(path);
    if (!existing || existing->find('\0') != std::string::npos)
        return std::nullopt;
    struct statvfs info {};
    if (::statvfs(existing->c_str(), &info) != 0)
        return std::nullopt;
    // Blocks free to unprivileged users times the fragment size, e.g. 1000 × 4096 = 4096000 bytes.
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

} // namespace setup
