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

// Receives a phase and the fraction (0 to 1) of the whole run done so far.
// Called on the install run's thread.
using ProgressReporter = std::function<void(Phase phase, double fraction)>;

} // namespace linux_setup
