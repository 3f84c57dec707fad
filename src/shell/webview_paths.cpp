#include "webview_paths.h"

#include "product.h"

#include <system_error>

namespace shell {

std::filesystem::path webview_data_directory(const char* tmpdir) {
    // An empty TMPDIR would put the data beside whatever the current
    // directory happens to be.
    std::filesystem::path base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    return base / product::kWebViewDataFolderName;
}

std::optional<std::filesystem::path> nearest_existing_directory(const std::string& start) {
    std::filesystem::path path = start;
    while (!path.empty()) {
        std::error_code error;
        if (std::filesystem::is_directory(path, error))
            return path;
        std::filesystem::path parent = path.parent_path();
        if (parent == path)
            break;
        path = parent;
    }
    return std::nullopt;
}

} // namespace shell
