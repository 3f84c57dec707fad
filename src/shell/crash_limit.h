#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace shell {

// Counts the page's crashes: a crash is answered with a reload until
// kMaxCrashes of them fall within kCrashWindow, when reloading evidently
// does not help.
class CrashLimit {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMaxCrashes = 3;
    static constexpr std::chrono::seconds kCrashWindow{60};

    // Records a crash at `now`; true when that makes too many.
    bool record(Clock::time_point now);

private:
    std::deque<Clock::time_point> crashes_;
};

} // namespace shell
