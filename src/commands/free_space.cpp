#include "commands/free_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace setup {
namespace {

bool exists(const std::string& path) {
    if (path.find('\0') != std::string::npos)
        return false;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The path without its last component, or nothing for "/" and the empty
// text. A relative path of one component has the empty text as its parent,
// which names nothing, so the walk ends there instead of reaching ".".
std::optional<std::string> lexical_parent(std::string_view path) {
    if (path.empty())
        return std::nullopt;
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/')
        --end;
    if (end == 0)
        return std::nullopt; // only slashes: the root
    // "." components do not count as components of their own.
    while (true) {
        std::size_t start = path.rfind('/', end - 1);
        start = start == std::string_view::npos ? 0 : start + 1;
        std::string_view last = path.substr(start, end - start);
        end = start;
        while (end > 0 && path[end - 1] == '/')
            --end;
        if (last != "." || end == 0)
            break;
    }
    if (end == 0)
        return std::string(path[0] == '/' ? "/" : "");
    return std::string(path.substr(0, end));
}

} // namespace

std::optional<std::string> nearest_existing_path(std::string_view path) {
    std::optional<std::string> candidate{std::string(path)};
    while (candidate && !exists(*candidate))
        candidate = lexical_parent(*candidate);
    return candidate;
}

std::optional<std::uint64_t> free_space(std::string_view path) {
    const std::optional<std::string> existing = nearest_existing_path(path);
    if (!existing || existing->find('\0') != std::string::npos)
        return std::nullopt;
    struct statvfs info {};
    if (::statvfs(existing->c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

} // namespace setup
