#pragma once

#include <filesystem>

namespace linux_setup {

// $HOME, or "/tmp" when it is not set.
std::filesystem::path home_dir();
// $XDG_DATA_HOME, or the home directory's ".local/share".
std::filesystem::path user_data_dir();
// Where the per-user AppImage lives: the product's folder in the data directory.
std::filesystem::path user_app_dir();

} // namespace linux_setup
