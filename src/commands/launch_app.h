#pragma once

#include "base/result.h"
#include "commands/setup_state.h"
#include "engine/desktop/user_dirs.h"
#include "engine/process/tool_lookup.h"
#include "product.h"

#include <filesystem>
#include <functional>
#include <string>

namespace setup {

// Where launch_app looks besides the state. The defaults are the system's own
// locations; tests point them elsewhere.
struct LaunchSettings {
    std::filesystem::path system_client = product::kSystemClientPath;
    std::function<std::filesystem::path()> user_app_dir = linux_setup::user_app_dir;
    std::function<bool()> libfuse_available = [] { return linux_setup::libfuse_available(); };
};

// The executable launch_app starts: the run's launch target, else the client
// in the install directory, else the per-user AppImage, else the system client
// (untested, so that starting it reports why it is missing).
std::filesystem::path choose_launch_target(const SetupState& state,
                                           const LaunchSettings& settings = {});

// Starts the installed client detached, in a process group of its own, with
// the cleaned environment and all standard streams on the null device. Does
// not wait for it. Fails with the system's text when it cannot be started.
base::Result<void, std::string> launch_app(const SetupState& state,
                                           const LaunchSettings& settings = {});

} // namespace setup
