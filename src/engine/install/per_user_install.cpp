#include "engine/install/per_user_install.h"

#include "base/os_io.h"
#include "base/unique_fd.h"
#include "engine/desktop/desktop_integration.h"
#include "engine/download/download.h"
#include "engine/process/tool_lookup.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace linux_setup {
namespace {

namespace fs = std::filesystem;

constexpr double kDownloadSpan = progress_budget::kUserDownloadEnd;

std::error_code last_error() {
    return {errno, std::generic_category()};
}

// Copies everything `from` holds into `to`.
std::error_code copy_contents(int from, int to) {
    char buffer[65536];
    while (true) {
        const ssize_t count =
            base::retry_on_eintr([&] { return read(from, buffer, sizeof buffer); });
        if (count == 0)
            return {};
        if (count < 0)
            return last_error();
        if (!base::write_all(to, std::string_view(buffer, static_cast<size_t>(count))))
            return last_error();
    }
}

// Writes the package to `partial` as a new file of our own, mode 0755, and
// flushes it to the disk, so that the rename that publishes it can never
// expose an AppImage whose bytes were lost in a crash. Whatever was left at
// `partial` (an earlier attempt's copy, or a symbolic link someone planted
// to have us write elsewhere) is removed first and never followed.
std::error_code write_partial_copy(const fs::path& package, const fs::path& partial) {
    if (unlink(partial.c_str()) != 0 && errno != ENOENT)
        return last_error();
    base::UniqueFd source(open(package.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!source)
        return last_error();
    base::UniqueFd copy(
        open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755));
    if (!copy)
        return last_error();
    std::error_code error = copy_contents(source.get(), copy.get());
    if (!error && fchmod(copy.get(), 0755) != 0)
        error = last_error();
    if (!error && fsync(copy.get()) != 0)
        error = last_error();
    if (!error && close(copy.release()) != 0)
        error = last_error();
    if (error)
        unlink(partial.c_str());
    return error;
}

// Copies the package next to its final place and renames it over the old
// AppImage in one step: the AppImage a desktop starts is always whole. The
// copy never outlives a failure or a stop, and a stop always comes before the
// rename, so the old AppImage stays untouched.
base::Result<fs::path, InstallFailure>
place_appimage(const fs::path& package, const fs::path& directory, const std::stop_token& stop) {
    const fs::path target = directory / kAppImageName;
    const fs::path partial = directory / (std::string(kAppImageName) + ".partial");
    std::error_code error;
    fs::create_directories(directory, error);
    if (!error)
        error = write_partial_copy(package, partial);
    if (!error && stop.stop_requested()) {
        fs::remove(partial, error);
        return base::fail(InstallFailure::cancelled());
    }
    if (!error)
        fs::rename(partial, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        return base::fail(InstallFailure::exit(error.message()));
    }
    return target;
}

} // namespace

base::Result<fs::path, InstallFailure>
install_per_user(const SystemProfile& profile, const fs::path& directory, bool desktop_shortcut,
                 const ProgressReporter& emit_progress, const DownloadServer& server,
                 std::stop_token stop, RunLog& log, const DownloadRetry& retry) {
    auto package = download_package(profile, PackageFormat::AppImage, emit_progress, kDownloadSpan,
                                    server, stop, log, retry);
    if (!package)
        return base::fail(std::move(package).error());
    emit_progress(Phase::Installing, kDownloadSpan);

    auto appimage = place_appimage(package->packagePath(), directory, stop);
    if (!appimage)
        return appimage;
    auto registered = register_user_desktop_entry(
        *appimage, libfuse_available(standard_ldconfig_programs(), log), desktop_shortcut, log);
    if (!registered)
        return base::fail(InstallFailure::exit(registered.error()));
    return appimage;
}

} // namespace linux_setup
