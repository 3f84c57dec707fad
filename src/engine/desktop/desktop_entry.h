#pragma once
#include "product.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace linux_setup {

// File name of the application-menu entry and of the desktop shortcut.
inline constexpr std::string_view kDesktopFileName = product::kDesktopFileName;
// Icon theme name of the client's icon, written beside the entry.
inline constexpr std::string_view kIconName = product::kIconName;

// The command that starts the AppImage at `appimage`, exactly as it stands in
// an entry's Exec value (before the field code). Without the FUSE library
// the AppImage is told to extract itself instead of mounting.
std::string launcher_command(const std::filesystem::path& appimage, bool libfuse);

// The application-menu entry that runs `launcher` (a launcher_command) and
// handles the client's URL scheme.
std::string desktop_entry_text(std::string_view launcher);

} // namespace linux_setup
