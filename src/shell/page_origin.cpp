/*
 * Maps request paths to embedded page files, decides which URIs may become documents in the view,
 * and supplies the rule list for the engine's content blocker.
 */
#include "page_origin.h"

namespace shell {

// An empty path or "/" gives "/index.html", and a path without a leading slash gives nothing. For
// example, "a.js" gives nullopt, while "/a.js" is returned unchanged.
std::optional<std::string> page_file_path(std::string_view request_path) {
    if (request_path.empty() || request_path == "/")
        return std::string("/index.html");
    if (request_path.front() != '/')
        return std::nullopt;
    return std::string(request_path);
}

bool may_navigate_to(std::string_view uri) {
    std::string prefix = std::string(kPageOrigin) + "/";
    if (!uri.starts_with(prefix))
        return false;
    std::string_view rest = uri.substr(prefix.size());
    // The query and fragment are cut off first, so "<origin>/index.html?x#y" is still allowed.
    std::string_view path = rest.substr(0, rest.find_first_of("?#"));
    return path.empty() || path == "index.html";
}

// The first rule blocks everything; each later rule lifts that block for one URL pattern.
std::string_view content_blocker_rules() {
    return R"([
 {"trigger": {"url-filter": ".*"}, "action": {"type": "block"}},
 {"trigger": {"url-filter": "^quil-drift-setup://app/"}, "action": {"type": "ignore-previous-rules"}},
 {"trigger": {"url-filter": "^data:"}, "action": {"type": "ignore-previous-rules"}},
 {"trigger": {"url-filter": "^blob:"}, "action": {"type": "ignore-previous-rules"}}
])";
}

} // namespace shell
