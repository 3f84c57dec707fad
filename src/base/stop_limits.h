#pragma once

#include <chrono>

namespace base {

// How long a stopped install run still waits for a child that runs as
// administrator (a package manager is never interrupted mid-way). After this
// the child is left to finish on its own and the run ends as cancelled.
inline constexpr std::chrono::seconds kStoppedChildWaitLimit{60};

// How long the program waits for a stopped run before it quits anyway: the
// run's own bound for that child, and time to clean up after it.
inline constexpr std::chrono::seconds kStoppedRunWaitLimit =
    kStoppedChildWaitLimit + std::chrono::seconds(30);

} // namespace base
