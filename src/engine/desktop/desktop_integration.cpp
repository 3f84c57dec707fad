#include "engine/desktop/desktop_integration.h"

#include "base/os_io.h"
#include "base/unique_fd.h"
#include "embedded_file.h"
#include "engine/desktop/desktop_entry.h"
#include "engine/desktop/user_dirs.h"
#include "engine/process/child_process.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <span>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace linux_setup {

// The client's icon, carried inside the program (generated at build time).
extern const std::span<const embedded::File> icon_files;

namespace {

// A new file of our own beside the one it is to replace, removed again
// unless it was renamed into place.
class SiblingFile {
public:
    SiblingFile() = default;
    SiblingFile(const SiblingFile&) = delete;
    SiblingFile& operator=(const SiblingFile&) = delete;
    ~SiblingFile() {
        if (!path_.empty())
            unlink(path_.c_str());
    }

    // Creates it with `create_mode` (reduced by the umask), under a name no
    // one else has: never an existing file, never through a symbolic link.
    base::Result<void, std::string> create(const std::filesystem::path& target,
                                           mode_t create_mode) {
        // The name need not be unguessable, only unused: O_EXCL refuses
        // whatever someone placed under it, and the next name is tried.
        static std::atomic<unsigned> counter{0};
        const auto start = std::chrono::steady_clock::now().time_since_epoch().count();
        for (int attempt = 0; attempt < 100; ++attempt) {
            // Appended piece by piece: gcc 12 at -O3 warns falsely about
            // overlapping copies in `"literal" + std::string&&`.
            std::string name = ".";
            name += target.filename().string();
            for (const std::string& part :
                 {std::to_string(getpid()), std::to_string(counter++), std::to_string(start)})
                name += "." + part;
            std::filesystem::path candidate = target.parent_path() / name;
            fd_.reset(open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           create_mode));
            if (fd_) {
                path_ = std::move(candidate);
                return {};
            }
            if (errno != EEXIST)
                return base::fail(base::system_error_text(errno));
        }
        return base::fail(base::system_error_text(EEXIST));
    }

    int fd() const { return fd_.get(); }

    // Closes the file and renames it over `target`. A symbolic link or file
    // at `target` is replaced itself, never written through.
    base::Result<void, std::string> publish(const std::filesystem::path& target) {
        // A full disk may only show when the file is flushed or closed.
        if (fsync(fd_.get()) != 0 || close(fd_.release()) != 0)
            return base::fail(base::system_error_text(errno));
        if (rename(path_.c_str(), target.c_str()) != 0)
            return base::fail(base::system_error_text(errno));
        path_.clear();
        return {};
    }

private:
    base::UniqueFd fd_;
    std::filesystem::path path_;
};

// Replaces `path` with a new file holding `bytes`: created with
// `create_mode` (reduced by the umask), or with exactly `exact_mode` when
// given. Readers see the old file or the whole new one, nothing between.
base::Result<void, std::string> replace_file(const std::filesystem::path& path,
                                             std::string_view bytes, mode_t create_mode,
                                             std::optional<mode_t> exact_mode = std::nullopt) {
    SiblingFile file;
    if (auto created = file.create(path, create_mode); !created)
        return created;
    if (auto written = base::write_all(file.fd(), bytes); !written)
        return written;
    // The umask may have taken bits away that desktops want.
    if (exact_mode && fchmod(file.fd(), *exact_mode) != 0)
        return base::fail(base::system_error_text(errno));
    return file.publish(path);
}

base::Result<void, std::string> make_directories(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error)
        return base::fail(error.message());
    return {};
}

base::Result<void, std::string> write_icon(const std::filesystem::path& data_dir) {
    std::filesystem::path icon_dir = data_dir / "icons/hicolor/256x256/apps";
    if (auto made = make_directories(icon_dir); !made)
        return made;
    std::string icon = embedded::contents(icon_files.front());
    return replace_file(icon_dir / (std::string(kIconName) + ".png"), icon, 0666);
}

} // namespace

base::Result<void, std::string> write_launcher_file(const std::filesystem::path& path,
                                                    std::string_view text) {
    return replace_file(path, text, 0755, 0755);
}

base::Result<void, std::string> register_user_desktop_entry(const std::filesystem::path& appimage,
                                                            bool libfuse, bool desktop_shortcut,
                                                            RunLog& log) {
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
    (void)run_and_log(child_command("update-desktop-database").arg(applications_dir.string()), log);

    if (desktop_shortcut)
        create_desktop_shortcut(entry, log);
    return {};
}

} // namespace linux_setup
