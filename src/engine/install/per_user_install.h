#pragma once

#include "base/result.h"
#include "engine/download/download.h"
#include "engine/http/download_server.h"
#include "engine/install_failure.h"
#include "engine/progress.h"
#include "engine/run_log.h"
#include "engine/system/system_profile.h"
#include "product.h"

#include <filesystem>
#include <stop_token>

namespace linux_setup {

// The AppImage's file name inside the install directory.
inline constexpr const char* kAppImageName = product::kAppImageName;

// Downloads the AppImage, puts it into `directory` for the current user and
// registers it with the desktop. Returns the installed AppImage's path. Once
// a stop is requested through `stop`, an AppImage already in `directory` is
// left as it was and no partial copy remains. The download goes to `log`.
base::Result<std::filesystem::path, InstallFailure>
install_per_user(const SystemProfile& profile, const std::filesystem::path& directory,
                 bool desktop_shortcut, const ProgressReporter& emit_progress,
                 const DownloadServer& server = built_in_download_server(),
                 std::stop_token stop = {}, RunLog& log = no_run_log(),
                 const DownloadRetry& retry = {});

} // namespace linux_setup
