#include "base/path_walk.h"

#include <sys/stat.h>

namespace base {
namespace {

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

std::optional<std::string>
nearest_accepted_ancestor(std::string_view path,
                          const std::function<bool(const std::string&)>& accept) {
    std::optional<std::string> candidate{std::string(path)};
    while (candidate && !accept(*candidate))
        candidate = lexical_parent(*candidate);
    return candidate;
}

std::optional<std::string> nearest_existing_directory(std::string_view path) {
    return nearest_accepted_ancestor(path, [](const std::string& candidate) {
        struct stat info {};
        return !candidate.empty() && candidate.find('\0') == std::string::npos &&
               ::stat(candidate.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    });
}

} // namespace base
