#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace shell {

// Where the web view keeps its data: "QuilDriftSetup-webview" in the
// temporary directory (`tmpdir`, the value of TMPDIR, or "/tmp" when it is
// unset or empty).
std::filesystem::path webview_data_directory(const char* tmpdir);

// `start` itself or its nearest lexical parent that is an existing directory
// (symbolic links followed); nothing when none is.
std::optional<std::filesystem::path> nearest_existing_directory(const std::string& start);

} // namespace shell
