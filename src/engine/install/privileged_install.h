#pragma once

#include "engine/install_failure.h"
#include "engine/process/tool_lookup.h"
#include "engine/progress.h"
#include "engine/run_log.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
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
//
// Nothing is started by bare name: pkexec by the path detection finds it at
// (PATH, then `tool_directories`), the package manager by the path found in
// `tool_directories` first and absolute PATH entries after them.
//
// The pkexec command line, how it ended and the end of its error output go
// to `log`.
//
// A package manager running as administrator is never interrupted: pkexec
// leads a process group of its own, so signals meant for the setup program
// (a terminal's Ctrl+C) do not reach it, and a stop requested through `stop`
// only makes the wait for it bounded. After base::kStoppedChildWaitLimit the child is
// left to finish on its own and the outcome is a cancellation.
PrivilegedInstallOutcome run_privileged_install(
    const std::vector<std::string>& install_command, const std::filesystem::path& package_path,
    const ProgressReporter& emit_progress,
    const std::vector<std::filesystem::path>& tool_directories = fixed_tool_directories(),
    std::stop_token stop = {}, RunLog& log = no_run_log());

// The fraction shown `seconds` into the wait for pkexec and the package
// manager: it starts at 0.78 and approaches 0.97 without reaching it.
double creep_fraction(double seconds);

// "exit code N. " followed by the end of the package manager's error output:
// its last 600 characters, never splitting one, trimmed.
std::string privileged_failure_message(int exit_code, std::string_view error_output);

} // namespace linux_setup
