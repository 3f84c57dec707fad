#pragma once

#include "engine/install_failure.h"
#include "engine/progress.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace linux_setup {

// How a package-manager run through pkexec ended.
struct PrivilegedInstallOutcome {
    enum class Kind { Installed, ElevationRefused, Failed };

    Kind kind;
    std::optional<InstallFailure> failure; // set when kind is Failed

    static PrivilegedInstallOutcome installed() { return {Kind::Installed, std::nullopt}; }
    static PrivilegedInstallOutcome elevation_refused() {
        return {Kind::ElevationRefused, std::nullopt};
    }
    static PrivilegedInstallOutcome failed(InstallFailure failure) {
        return {Kind::Failed, std::move(failure)};
    }
};

// Runs "pkexec" with the package manager's words and the package path, and
// keeps the progress moving while the administrator prompt and the package
// manager take their time. Exit status 126 or 127 means the prompt was
// dismissed or authorisation was refused.
PrivilegedInstallOutcome run_privileged_install(const std::vector<std::string>& install_command,
                                                const std::filesystem::path& package_path,
                                                const ProgressReporter& emit_progress);

// "exit code N. " followed by the end of the package manager's error output:
// its last 600 characters, never splitting one, trimmed.
std::string privileged_failure_message(int exit_code, std::string_view error_output);

} // namespace linux_setup
