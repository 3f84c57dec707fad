#pragma once

#include "engine/package_format.h"

#include <optional>
#include <string>

namespace linux_setup {

// The upstream version of the installed client according to the package
// database of `format`, or nothing when it is not installed or nobody knows.
std::optional<std::string> probe_installed_version(PackageFormat format);

} // namespace linux_setup
