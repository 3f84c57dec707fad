#pragma once

#include <string>
#include <vector>

namespace linux_setup {

// The variables a bundled setup program sets up for itself and that would
// break another program started from it.
const std::vector<std::string>& bundle_variables();

// The environment (NAME=VALUE entries) that children of a process with
// `parent` get: the bundle's variables removed and XDG_DATA_DIRS without the
// bundle's own directories.
std::vector<std::string> cleaned_environment(const std::vector<std::string>& parent);

// This process's environment as NAME=VALUE entries.
std::vector<std::string> current_environment();

} // namespace linux_setup
