#pragma once

#include <filesystem>

namespace shell {

// Where the web view keeps its data by name: "QuilDriftSetup-webview" in the
// temporary directory (`tmpdir`, the value of TMPDIR, or "/tmp" when it is
// unset or empty).
std::filesystem::path webview_data_directory(const char* tmpdir);

// The directory the web view really uses. The named one only when it is a
// real directory (no symbolic link) of the current user that nobody else may
// write to, made 0700 when it is missing; otherwise a private directory
// made anew (0700) beside it and removed with this object. A directory that
// belongs to someone else is never written into, and never stops start-up.
// Empty only when no directory at all could be made.
class WebviewDataDirectory {
public:
    static WebviewDataDirectory choose(const char* tmpdir);

    WebviewDataDirectory(WebviewDataDirectory&& other) noexcept;
    WebviewDataDirectory& operator=(WebviewDataDirectory&& other) noexcept;
    WebviewDataDirectory(const WebviewDataDirectory&) = delete;
    WebviewDataDirectory& operator=(const WebviewDataDirectory&) = delete;
    ~WebviewDataDirectory();

    const std::filesystem::path& path() const { return path_; }
    // Whether this is a private directory of this run, removed at its end.
    bool is_private() const { return private_; }

private:
    WebviewDataDirectory(std::filesystem::path path, bool is_private);
    void remove() noexcept;

    std::filesystem::path path_;
    bool private_ = false;
};

} // namespace shell
