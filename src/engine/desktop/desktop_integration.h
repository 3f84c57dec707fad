#pragma once

#include "base/result.h"
#include "engine/run_log.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace linux_setup {

// Replaces `path` with a file holding `text` in mode 0755, which desktops
// want before they run an entry: written beside it and renamed into place,
// so a symbolic link at `path` is replaced, not followed. Returns the
// system's error text.
base::Result<void, std::string> write_launcher_file(const std::filesystem::path& path,
                                                    std::string_view text);

// Makes the AppImage at `appimage` known to the desktop for the current user:
// icon, application-menu entry with the URL scheme, a refreshed entry cache
// and, when `desktop_shortcut` is set, a shortcut on the desktop. `libfuse` is
// whether the AppImage can mount itself. Fails only when the icon or the entry
// cannot be written, with the system's error text. The programs it runs go
// to `log`.
base::Result<void, std::string> register_user_desktop_entry(const std::filesystem::path& appimage,
                                                            bool libfuse, bool desktop_shortcut,
                                                            RunLog& log = no_run_log());

// Puts a copy of `entry_text` on the user's desktop and marks it trusted.
// Does nothing when there is no desktop directory; never fails.
void create_desktop_shortcut(const std::string& entry_text, RunLog& log = no_run_log());

// Copies the installed package's own entry (the first in `applications_dir`
// whose Exec line mentions the client) to the desktop; never fails.
void create_system_desktop_shortcut(
    const std::filesystem::path& applications_dir = "/usr/share/applications",
    RunLog& log = no_run_log());

} // namespace linux_setup
