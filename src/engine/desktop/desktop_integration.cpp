#include "engine/desktop/desktop_integration.h"

#include "embedded_file.h"
#include "engine/desktop/desktop_entry.h"
#include "engine/desktop/user_dirs.h"
#include "engine/os_io.h"
#include "engine/process/child_process.h"
#include "engine/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace linux_setup {

// The client's icon, carried inside the program (generated at build time).
extern const std::span<const embedded::File> icon_files;

namespace {

// Creates or truncates `path` with `create_mode` (reduced by the umask) and
// writes all of `bytes`.
Result<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes,
                                     mode_t create_mode) {
    UniqueFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, create_mode));
    if (!file)
        return fail(system_error_text(errno));
    if (auto written = write_all(file.get(), bytes); !written)
        return written;
    // A full disk may only show when the file is closed.
    if (close(file.release()) != 0)
        return fail(system_error_text(errno));
    return {};
}

Result<void, std::string> make_directories(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error)
        return fail(error.message());
    return {};
}

Result<void, std::string> write_icon(const std::filesystem::path& data_dir) {
    std::filesystem::path icon_dir = data_dir / "icons/hicolor/256x256/apps";
    if (auto made = make_directories(icon_dir); !made)
        return made;
    std::string icon = embedded::contents(icon_files.front());
    return write_file(icon_dir / (std::string(kIconName) + ".png"), icon, 0666);
}

} // namespace

Result<void, std::string> write_launcher_file(const std::filesystem::path& path,
                                              std::string_view text) {
    if (auto written = write_file(path, text, 0755); !written)
        return written;
    // The umask may have taken bits away, and an existing file keeps its old
    // mode when it is truncated.
    if (chmod(path.c_str(), 0755) != 0)
        return fail(system_error_text(errno));
    return {};
}

Result<void, std::string> register_user_desktop_entry(const std::filesystem::path& appimage,
                                                      bool libfuse, bool desktop_shortcut) {
    std::string launcher = launcher_command(appimage, libfuse);
    std::filesystem::path data_dir = user_data_dir();
    if (auto icon = write_icon(data_dir); !icon)
        return icon;

    std::string entry = desktop_entry_text(launcher);
    std::filesystem::path applications_dir = data_dir / "applications";
    if (auto made = make_directories(applications_dir); !made)
        return made;
    if (auto written = write_launcher_file(applications_dir / kDesktopFileName, entry); !written)
        return written;

    // Only makes the URL scheme known sooner; desktops rebuild the cache
    // themselves eventually.
    (void)run_and_wait(child_command("update-desktop-database").arg(applications_dir.string()));

    if (desktop_shortcut)
        create_desktop_shortcut(entry);
    return {};
}

} // namespace linux_setup
