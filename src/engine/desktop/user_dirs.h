#pragma once

#include <filesystem>

namespace linux_setup {

// $HOME, or "/tmp" when it is not set.
std::filesystem::path home_dir();
// $XDG_DATA_HOME, or the home directory's ".local/share".
std::filesystem::path user_data_dir();
// $XDG_STATE_HOME, or the home directory's ".local/state": where a program
// keeps what should outlive it but is not worth a backup, such as logs.
std::filesystem::path user_state_dir();
// Where the per-user AppImage lives: the product's folder in the data directory.
std::filesystem::path user_app_dir();

} // namespace linux_setup
