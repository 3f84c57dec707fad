#include "engine/desktop/user_dirs.h"

#include "product.h"

#include <cstdlib>

namespace linux_setup {

std::filesystem::path home_dir() {
    const char* home = std::getenv("HOME");
    return home != nullptr ? home : "/tmp";
}

std::filesystem::path user_data_dir() {
    // An empty or relative XDG_DATA_HOME counts as unset, as the base
    // directory rules say and desktops read it: taken literally it would put
    // the client and its desktop entry below the current directory, where no
    // desktop looks for them.
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home != nullptr && data_home[0] == '/')
        return data_home;
    return home_dir() / ".local/share";
}

std::filesystem::path user_state_dir() {
    // Relative or empty counts as unset here too.
    const char* state_home = std::getenv("XDG_STATE_HOME");
    if (state_home != nullptr && state_home[0] == '/')
        return state_home;
    return home_dir() / ".local/state";
}

std::filesystem::path user_app_dir() {
    return user_data_dir() / product::kUserAppFolderName;
}

} // namespace linux_setup
