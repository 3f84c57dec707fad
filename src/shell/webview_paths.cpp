#include "webview_paths.h"

#include "product.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace shell {
namespace {

namespace fs = std::filesystem;

// A directory of ours that only we may change: anything else could hold
// links planted by someone else, and the web view follows them.
bool is_ours_alone(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A new directory of our own with a name nobody could have guessed.
std::optional<fs::path> make_private_directory(const fs::path& base) {
    std::string pattern =
        (base / (std::string(product::kWebViewDataFolderName) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return std::nullopt;
    return fs::path(pattern);
}

} // namespace

fs::path webview_data_directory(const char* tmpdir) {
    // An empty TMPDIR would put the data beside whatever the current
    // directory happens to be.
    fs::path base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    return base / product::kWebViewDataFolderName;
}

WebviewDataDirectory WebviewDataDirectory::choose(const char* tmpdir) {
    const fs::path named = webview_data_directory(tmpdir);
    if (::mkdir(named.c_str(), 0700) == 0 || errno == EEXIST) {
        if (is_ours_alone(named))
            return WebviewDataDirectory(named, false);
    }
    // The temporary directory may not take new entries at all (read-only,
    // not ours): then the system's and the session's own are tried.
    for (const fs::path& base : {named.parent_path(), fs::path("/tmp")}) {
        if (auto made = make_private_directory(base))
            return WebviewDataDirectory(*made, true);
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && fs::path(runtime).is_absolute()) {
        if (auto made = make_private_directory(runtime))
            return WebviewDataDirectory(*made, true);
    }
    return WebviewDataDirectory({}, false);
}

WebviewDataDirectory::WebviewDataDirectory(fs::path path, bool is_private)
    : path_(std::move(path)), private_(is_private) {}

WebviewDataDirectory::WebviewDataDirectory(WebviewDataDirectory&& other) noexcept
    : path_(std::exchange(other.path_, {})), private_(std::exchange(other.private_, false)) {}

WebviewDataDirectory& WebviewDataDirectory::operator=(WebviewDataDirectory&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
        private_ = std::exchange(other.private_, false);
    }
    return *this;
}

WebviewDataDirectory::~WebviewDataDirectory() {
    remove();
}

void WebviewDataDirectory::remove() noexcept {
    if (!private_ || path_.empty())
        return;
    // remove_all never follows the links it finds, so nothing outside goes.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

} // namespace shell
