#pragma once

#include <functional>
#include <string_view>

namespace linux_setup {

// The phases of an install run, in the order a run passes through them.
enum class Phase { Preparing, Downloading, Verifying, Elevating, Installing };

constexpr std::string_view phase_name(Phase phase) {
    switch (phase) {
    case Phase::Preparing:
        return "preparing";
    case Phase::Downloading:
        return "downloading";
    case Phase::Verifying:
        return "verifying";
    case Phase::Elevating:
        return "elevating";
    case Phase::Installing:
        return "installing";
    }
    return "preparing";
}

// How an install run's progress is shared out between its steps. The run
// and both install routes read these, so where one step ends the next
// begins.
namespace progress_budget {
// The system route: the download fills the bar up to here; the privileged
// step then starts here and creeps towards its ceiling while pkexec and the
// package manager work.
inline constexpr double kSystemDownloadEnd = 0.78;
inline constexpr double kPrivilegedCreepCeiling = 0.97;
// The per-user route: the download fills the bar up to here; placing the
// AppImage and the desktop files take the rest.
inline constexpr double kUserDownloadEnd = 0.92;
} // namespace progress_budget

// Receives a phase and the fraction (0 to 1) of the whole run done so far.
// Called on the install run's thread.
using ProgressReporter = std::function<void(Phase phase, double fraction)>;

} // namespace linux_setup
