#include "content_type.h"

#include <array>
#include <utility>

namespace shell {

std::string_view content_type_for(std::string_view path) {
    // Text types name their encoding: the page's texts are UTF-8 and the
    // engine would otherwise fall back on Latin-1 for HTML and CSS.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
    }};
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (const auto& [extension, type] : kTypes) {
        if (name.size() > extension.size() && name.ends_with(extension))
            return type;
    }
    return "application/octet-stream";
}

} // namespace shell
