#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace setup {

// A value guarded by its own mutex, held for one read or one replacement.
template <typename T> class Guarded {
public:
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // Replaces the value with what `change` makes of it, in one lock hold,
    // so no other replacement can fall between the read and the write.
    // Returns the new value.
    template <typename Change> T update(Change&& change) {
        std::lock_guard lock(mutex_);
        value_ = change(static_cast<const T&>(value_));
        return value_;
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

// The latest install run as the page saw it: whether one was started, and
// the payloads of its last progress event and of its finished event.
struct RunRecord {
    bool started = false;
    std::optional<std::string> progress;
    std::optional<std::string> finished;
};

// The one state shared by the commands and the install run.
struct SetupState {
    bool update_mode = false;
    // True while an install run exists: start_install exchanges it to true,
    // the run stores false. It alone keeps runs exclusive.
    std::atomic<bool> install_running{false};
    // What launch_app starts: set by a successful run, cleared by a failed one.
    Guarded<std::optional<std::string>> launch_target;
    // The install directory the page last reported.
    Guarded<std::optional<std::string>> install_dir;
    // Requested once when the program is asked to end (a termination signal,
    // a page that keeps crashing). A run in progress stops at its next check,
    // removes what it made and leaves an installed AppImage as it was.
    std::stop_source shutdown;
    // What the latest run has told the page, for a page that loads again
    // while it goes on or after it ended (see run_status.h).
    Guarded<RunRecord> run_record;
};

} // namespace setup
