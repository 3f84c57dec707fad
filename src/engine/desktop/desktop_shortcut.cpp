#include "base/os_io.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "engine/desktop/desktop_entry.h"
#include "engine/desktop/desktop_integration.h"
#include "engine/desktop/user_dirs.h"
#include "engine/process/child_process.h"
#include "product.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace linux_setup {
namespace {

// The path's names without the empty ones that trailing or doubled slashes
// leave and without inner "." names, so "/home/u/", "/home//u" and
// "/home/./u" all match "/home/u".
std::vector<std::filesystem::path> path_components(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> components;
    for (const std::filesystem::path& component : path) {
        if (!component.empty() && !(component == "." && !components.empty()))
            components.push_back(component);
    }
    return components;
}

bool is_existing_directory(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}

// xdg-user-dir answers with the home directory itself when no desktop
// directory is configured; the shortcut must not land in the home directory
// then.
std::optional<std::filesystem::path> desktop_dir(RunLog& log) {
    std::filesystem::path home = home_dir();
    if (std::optional<std::string> answer =
            capture_output("xdg-user-dir", {"DESKTOP"}, kHelperTimeLimit, log)) {
        std::filesystem::path configured = *answer;
        if (path_components(configured) != path_components(home) &&
            is_existing_directory(configured))
            return configured;
    }
    std::filesystem::path fallback = home / "Desktop";
    if (is_existing_directory(fallback))
        return fallback;
    return std::nullopt;
}

// Desktop entries are a few kilobytes; anything far larger is not one.
constexpr std::size_t kEntryByteLimit = 1024 * 1024;

// A desktop entry is UTF-8 text without NUL characters; anything else is
// not one the desktop would read either.
std::optional<std::string> read_desktop_entry(const std::filesystem::path& path) {
    std::optional<std::string> text = base::read_utf8_file(path, kEntryByteLimit);
    if (!text || !base::is_valid_utf8(*text))
        return std::nullopt;
    return text;
}

bool runs_the_client(const std::string& entry_text) {
    for (std::string line : base::split(entry_text, '\n')) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.starts_with("Exec=") && line.find(product::kClientPackage, 5) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

void create_desktop_shortcut(const std::string& entry_text, RunLog& log) {
    std::optional<std::filesystem::path> desktop = desktop_dir(log);
    if (!desktop)
        return;
    std::filesystem::path shortcut = *desktop / kDesktopFileName;
    if (!write_launcher_file(shortcut, entry_text))
        return;
    // GNOME's file manager runs a desktop file only once it is marked trusted.
    (void)run_and_log(
        child_command("gio").args({"set", shortcut.string(), "metadata::trusted", "true"}), log);
}

void create_system_desktop_shortcut(const std::filesystem::path& applications_dir, RunLog& log) {
    std::error_code error;
    std::filesystem::directory_iterator entries(applications_dir, error);
    // Each entry that cannot be read (a dangling link, a FIFO, a directory, a
    // file that is not UTF-8 or far too large) is passed over; only a listing
    // that itself fails ends the search, as nothing after it can be known.
    for (auto it = entries; !error && it != std::filesystem::directory_iterator();
         it.increment(error)) {
        const std::filesystem::path& path = it->path();
        if (path.extension() != ".desktop")
            continue;
        std::optional<std::string> text = read_desktop_entry(path);
        if (text && runs_the_client(*text)) {
            create_desktop_shortcut(*text, log);
            return;
        }
    }
}

} // namespace linux_setup
