/*
 * Keeps a sliding window of crash times.
 */
#include "shell/crash_limit.h"

namespace shell {

bool CrashLimit::record(Clock::time_point now) {
    // For example, crashes at 0, 30 and 59 s make three and return true, while a third crash at 60
    // s drops the first and counts two.
    while (!crashes_.empty() && now - crashes_.front() >= kCrashWindow)
        crashes_.pop_front();
    crashes_.push_back(now);
    return crashes_.size() >= kMaxCrashes;
}

} // namespace shell
