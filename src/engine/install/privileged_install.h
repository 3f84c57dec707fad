#pragma once

#include "base/stop_limits.h"
#include "engine/download/download.h"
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

// Installs the downloaded package as root through pkexec, and keeps the
// progress moving while the administrator prompt and the package manager
// take their time. Exit status 126 or 127 means the prompt was dismissed or
// authorisation was refused.
//
// Root installs exactly the bytes that were verified: pkexec runs the
// system shell with a fixed script that copies the package into a directory
// of root's own and checks its SHA-256 before the package manager sees it
// (checked_install_command). A package changed meanwhile by another program
// of the user fails the run as a payload failure, with nothing installed.
//
// Nothing is started by bare name, and nothing from PATH: pkexec and the
// package manager come from `tool_directories`, the shell from the system's
// fixed directories, each only when root alone can change it.
//
// The pkexec command line, how it ended and the end of its error output go
// to `log`.
//
// A package manager running as administrator is never interrupted: pkexec
// leads a process group of its own, so signals meant for the setup program
// (a terminal's Ctrl+C) do not reach it, and a stop requested through `stop`
// only makes the wait for it bounded. After `stopped_wait_limit` the child
// is left to finish on its own and the outcome is a cancellation; the
// package's directory then stays until the child has ended, so that its
// path cannot be taken over while root may still read it.
PrivilegedInstallOutcome run_privileged_install(
    const std::vector<std::string>& install_command, DownloadedPackage package,
    const ProgressReporter& emit_progress,
    const std::vector<std::filesystem::path>& tool_directories = fixed_tool_directories(),
    std::stop_token stop = {}, RunLog& log = no_run_log(),
    std::chrono::milliseconds stopped_wait_limit = base::kStoppedChildWaitLimit);

// The fraction shown `seconds` into the wait for pkexec and the package
// manager: it starts at 0.78 and approaches 0.97 without reaching it.
double creep_fraction(double seconds);

// "exit code N. " followed by the end of the package manager's error output:
// its last 600 characters, never splitting one, trimmed.
std::string privileged_failure_message(int exit_code, std::string_view error_output);

} // namespace linux_setup
