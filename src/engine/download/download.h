#pragma once

#include "base/result.h"
#include "engine/http/download_server.h"
#include "engine/install_failure.h"
#include "engine/package_format.h"
#include "engine/progress.h"
#include "engine/run_log.h"
#include "engine/system/system_profile.h"

#include <filesystem>
#include <stop_token>

namespace linux_setup {

// A verified package in its work directory. Releasing it removes the work
// directory with everything in it, so keep it alive until the package has
// been installed or copied.
class DownloadedPackage {
public:
    DownloadedPackage(std::filesystem::path work_directory, std::filesystem::path package_path);
    DownloadedPackage(DownloadedPackage&& other) noexcept;
    DownloadedPackage& operator=(DownloadedPackage&& other) noexcept;
    DownloadedPackage(const DownloadedPackage&) = delete;
    DownloadedPackage& operator=(const DownloadedPackage&) = delete;
    ~DownloadedPackage();

    const std::filesystem::path& workDirectory() const { return workDirectory_; }
    const std::filesystem::path& packagePath() const { return packagePath_; }

private:
    std::filesystem::path workDirectory_;
    std::filesystem::path packagePath_;
};

// The system temporary directory joined with the work directory prefix and
// the process id.
std::filesystem::path work_directory_path();

// Downloads the manifest's package for `format`, hashing it on the way, and
// accepts it only when its SHA-256 matches. Reports "downloading" fractions
// up to `span` and then ("verifying", span). A stop requested through `stop`
// ends the download and removes the work directory. Once the package is
// known, what became of its download goes to `log`, success or not.
base::Result<DownloadedPackage, InstallFailure>
download_package(const SystemProfile& profile, PackageFormat format,
                 const ProgressReporter& emit_progress, double span,
                 const DownloadServer& server = built_in_download_server(),
                 std::stop_token stop = {}, RunLog& log = no_run_log());

} // namespace linux_setup
