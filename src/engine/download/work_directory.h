#pragma once

#include "base/result.h"
#include "base/unique_fd.h"

#include <filesystem>
#include <string>

namespace linux_setup {

// The system temporary directory: TMPDIR when it is set (made absolute), else
// "/tmp".
std::filesystem::path system_temp_directory();

// Creates the work directory and its missing parents, or reuses it when it
// already exists as a private directory of this user, and sets its mode to
// 0755. The open directory is returned so that files are made inside the
// very directory that was checked. Fails with the system's text, or with an
// explanation when the path is not safe to use.
base::Result<base::UniqueFd, std::string> open_work_directory(const std::filesystem::path& path);

// Removes the work directory with everything in it, ignoring any error.
void remove_work_directory(const std::filesystem::path& path) noexcept;

} // namespace linux_setup
