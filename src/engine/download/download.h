#pragma once

#include "base/result.h"
#include "engine/download/partial_download.h"
#include "engine/http/download_server.h"
#include "engine/install_failure.h"
#include "engine/package_format.h"
#include "engine/progress.h"
#include "engine/run_log.h"
#include "engine/system/system_profile.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

namespace linux_setup {

// A verified package in its work directory, with the SHA-256 (lower-case
// hex) and size of the bytes that were checked. Releasing it removes the work
// directory with everything in it, so keep it alive until the package has
// been installed or copied.
class DownloadedPackage {
public:
    DownloadedPackage(std::filesystem::path work_directory, std::filesystem::path package_path,
                      std::string sha256, std::uint64_t size);
    DownloadedPackage(DownloadedPackage&& other) noexcept;
    DownloadedPackage& operator=(DownloadedPackage&& other) noexcept;
    DownloadedPackage(const DownloadedPackage&) = delete;
    DownloadedPackage& operator=(const DownloadedPackage&) = delete;
    ~DownloadedPackage();

    const std::filesystem::path& workDirectory() const { return workDirectory_; }
    const std::filesystem::path& packagePath() const { return packagePath_; }
    const std::string& sha256() const { return sha256_; }
    std::uint64_t size() const { return size_; }

    // Lets go of the work directory without removing it: for when another
    // process may still read the package and nobody is left to wait for it.
    void leave_on_disk() noexcept;

private:
    std::filesystem::path workDirectory_;
    std::filesystem::path packagePath_;
    std::string sha256_;
    std::uint64_t size_ = 0;
};

// The system temporary directory joined with the work directory prefix and
// the process id.
std::filesystem::path work_directory_path();

// How a download copes with a network that breaks transfers off.
struct DownloadRetry {
    // The pauses before the second, third, ... request to one source after
    // its transfer broke off; a source gets one request more than there are
    // pauses.
    std::vector<std::chrono::milliseconds> pauses{std::chrono::seconds(1), std::chrono::seconds(2),
                                                  std::chrono::seconds(4), std::chrono::seconds(8)};
    // Where a download that the network failed leaves its part for the next
    // download of the same package; none: every failure removes the part.
    PartialDownload* partial = nullptr;
};

// Downloads the manifest's package for `format`, hashing it on the way, and
// accepts it only when its SHA-256 matches and it is no longer than the
// manifest's size. Reports "downloading" fractions up to `span` (never
// backwards) and then ("verifying", span).
//
// A transfer that breaks off is resumed from where it stopped, after the
// pauses of `retry`; a source that cannot be reached, answers 404 or 5xx, or
// serves a package of the wrong size or digest gives way to the next of the
// signed manifest's mirrors. A stop requested through `stop` ends the
// download, also during a pause, and removes the work directory. Once the
// package is known, what became of its download goes to `log`, one line per
// request, success or not.
base::Result<DownloadedPackage, InstallFailure> download_package(
    const SystemProfile& profile, PackageFormat format, const ProgressReporter& emit_progress,
    double span, const DownloadServer& server = built_in_download_server(),
    std::stop_token stop = {}, RunLog& log = no_run_log(), const DownloadRetry& retry = {});

} // namespace linux_setup
