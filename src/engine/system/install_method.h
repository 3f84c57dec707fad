#pragma once

#include "engine/package_format.h"
#include "engine/system/os_release.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace linux_setup {

// The package format to install and the package-manager words that install
// it (without pkexec in front and without the package path after them).
struct InstallMethod {
    PackageFormat format = PackageFormat::AppImage;
    std::vector<std::string> installCommand;

    bool operator==(const InstallMethod&) const = default;
};

// Answers whether a tool of that name is installed.
using ToolPredicate = std::function<bool(std::string_view tool)>;

// The distribution's own identifier and the ones it declares itself like
// (ID and ID_LIKE), lower-cased and split into words.
std::vector<std::string> identifier_tokens(const OsRelease& os_release);

// Picks the method: the distribution family's own package manager when it is
// installed, else the first installed one of apt, pacman, dnf and zypper, else
// the per-user AppImage. Without pkexec there is no privileged route at all
// and nothing else is asked about.
InstallMethod choose_install_method(const std::vector<std::string>& identifiers,
                                    const ToolPredicate& tool_available);

} // namespace linux_setup
