#include "engine/install/per_user_install.h"

#include "engine/desktop/desktop_integration.h"
#include "engine/download/download.h"
#include "engine/process/tool_lookup.h"
#include "engine/unique_fd.h"

#include <fcntl.h>
#include <system_error>

namespace linux_setup {
namespace {

namespace fs = std::filesystem;

constexpr double kDownloadSpan = progress_budget::kUserDownloadEnd;

// Flushes a file's data to the disk, so that the rename that publishes it
// can never expose an AppImage whose bytes were lost in a crash.
std::error_code sync_file(const fs::path& path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd || fsync(fd.get()) != 0)
        return {errno, std::generic_category()};
    return {};
}

// Copies the package next to its final place and renames it over the old
// AppImage in one step: the AppImage a desktop starts is always whole.
Result<fs::path, InstallFailure> place_appimage(const fs::path& package,
                                                const fs::path& directory) {
    const fs::path target = directory / kAppImageName;
    const fs::path partial = directory / (std::string(kAppImageName) + ".partial");
    std::error_code error;
    fs::create_directories(directory, error);
    if (!error)
        fs::copy_file(package, partial, fs::copy_options::overwrite_existing, error);
    if (!error)
        fs::permissions(partial, fs::perms(0755), error);
    if (!error)
        error = sync_file(partial);
    if (!error)
        fs::rename(partial, target, error);
    if (error)
        return fail(InstallFailure::exit(error.message()));
    return target;
}

} // namespace

Result<fs::path, InstallFailure> install_per_user(const SystemProfile& profile,
                                                  const fs::path& directory, bool desktop_shortcut,
                                                  const ProgressReporter& emit_progress,
                                                  const DownloadServer& server) {
    auto package =
        download_package(profile, PackageFormat::AppImage, emit_progress, kDownloadSpan, server);
    if (!package)
        return fail(std::move(package).error());
    emit_progress(Phase::Installing, kDownloadSpan);

    auto appimage = place_appimage(package->packagePath(), directory);
    if (!appimage)
        return appimage;
    auto registered = register_user_desktop_entry(*appimage, libfuse_available(), desktop_shortcut);
    if (!registered)
        return fail(InstallFailure::exit(registered.error()));
    return appimage;
}

} // namespace linux_setup
