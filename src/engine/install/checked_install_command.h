#pragma once

#include "engine/download/download.h"

#include <filesystem>
#include <string>
#include <vector>

namespace linux_setup {

// The exit status with which the checked install says that the package it
// was handed is not the one that was downloaded and verified.
inline constexpr int kPackageChangedExitStatus = 90;

// What the user sees when that happens.
inline constexpr const char* kPackageChangedMessage =
    "the downloaded package changed before it could be installed";

// The words pkexec runs as root: `shell` with a fixed script that copies at
// most `package.size()` bytes of the package into a fresh directory of root's
// own, checks the copy's SHA-256 against the one the download verified, and
// only then hands the copy to `manager_command` (the package manager's
// absolute path and its words). The package itself lies in a directory of
// the desktop user, where any program of that user can replace or rewrite
// it at any moment; the copy cannot be touched by anyone but root.
std::vector<std::string> checked_install_command(const std::filesystem::path& shell,
                                                 const std::vector<std::string>& manager_command,
                                                 const DownloadedPackage& package);

} // namespace linux_setup
