#include "engine/system/install_method.h"

#include "base/text.h"

#include <algorithm>
#include <initializer_list>

namespace linux_setup {
namespace {

std::string value_or_empty(const OsRelease& os_release, const std::string& key) {
    const auto found = os_release.find(key);
    return found == os_release.end() ? std::string() : found->second;
}

InstallMethod apt_method() {
    return {PackageFormat::Deb, {"apt-get", "install", "-y", "--allow-downgrades"}};
}
InstallMethod pacman_method() {
    return {PackageFormat::Arch, {"pacman", "-U", "--noconfirm"}};
}
InstallMethod dnf_method() {
    return {PackageFormat::Rpm, {"dnf", "install", "-y"}};
}
InstallMethod zypper_method() {
    return {PackageFormat::Rpm, {"zypper", "--non-interactive", "install", "--allow-unsigned-rpm"}};
}

} // namespace

std::vector<std::string> identifier_tokens(const OsRelease& os_release) {
    return base::split_unicode_space(base::unicode_lower(value_or_empty(os_release, "ID") + " " +
                                                         value_or_empty(os_release, "ID_LIKE")));
}

InstallMethod choose_install_method(const std::vector<std::string>& identifiers,
                                    const ToolPredicate& tool_available) {
    if (!tool_available("pkexec"))
        return {PackageFormat::AppImage, {}};

    // Every tool is asked about exactly once and in a fixed order, whatever
    // the identifiers say; dpkg only matters (and is only asked) with apt-get.
    const bool apt = tool_available("apt-get") && tool_available("dpkg");
    const bool pacman = tool_available("pacman");
    const bool dnf = tool_available("dnf");
    const bool zypper = tool_available("zypper");

    const auto is_family = [&identifiers](std::initializer_list<std::string_view> names) {
        return std::any_of(identifiers.begin(), identifiers.end(),
                           [names](const std::string& token) {
                               return std::find(names.begin(), names.end(), token) != names.end();
                           });
    };

    // The family's own tool first, so that a derivative that also carries a
    // foreign package manager still gets its native packages.
    if (apt && is_family({"debian", "ubuntu"}))
        return apt_method();
    if (pacman && is_family({"arch"}))
        return pacman_method();
    if (dnf && is_family({"fedora", "rhel", "centos"}))
        return dnf_method();
    if (zypper && is_family({"suse", "opensuse"}))
        return zypper_method();
    if (apt)
        return apt_method();
    if (pacman)
        return pacman_method();
    if (dnf)
        return dnf_method();
    if (zypper)
        return zypper_method();
    return {PackageFormat::AppImage, {}};
}

} // namespace linux_setup
