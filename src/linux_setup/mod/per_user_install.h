#pragma once

#include "linux_setup/install_failure.h"
#include "linux_setup/manifest/download_server.h"
#include "linux_setup/mod/system_profile.h"
#include "linux_setup/progress.h"
#include "linux_setup/result.h"

#include <filesystem>

namespace linux_setup {

// The AppImage's file name inside the install directory.
inline constexpr const char* kAppImageName = "QuilDrift.AppImage";

// Downloads the AppImage, puts it into `directory` for the current user and
// registers it with the desktop. Returns the installed AppImage's path.
Result<std::filesystem::path, InstallFailure>
install_per_user(const SystemProfile& profile, const std::filesystem::path& directory,
                 bool desktop_shortcut, const ProgressReporter& emit_progress,
                 const DownloadServer& server = built_in_download_server());

} // namespace linux_setup
