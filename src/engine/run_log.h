#pragma once

#include "engine/install_failure.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace linux_setup {

// Facts an install run reports for the support log. The engine only states
// what happened; turning it into text and keeping it is the log's business.

// How the run was asked for.
struct RunStartFacts {
    std::string setup_version;
    bool update_mode = false;
    std::string install_directory;
    bool desktop_shortcut = false;
};

// Where the offer came from and what detection chose.
struct SystemFacts {
    std::string manifest_url;
    std::optional<std::string> manifest_version; // absent when it could not be had
    std::optional<std::string> failure;          // why, then
    std::string distribution;
    std::string method;                       // the label the welcome screen shows
    std::vector<std::string> install_command; // package-manager words, empty for the AppImage
};

// One request of a package download.
struct DownloadAttemptFacts {
    std::string url;
    std::optional<std::uint64_t> range_from{}; // the first byte asked for, when not all
    long status = 0;                           // 0: no response
    std::uint64_t bytes = 0;                   // body bytes it delivered
    std::string ending{};                      // why it ended
};

// One package download, whether or not it got through.
struct DownloadFacts {
    std::string file;
    std::string url;
    std::uint64_t manifest_size = 0;
    std::uint64_t received_bytes = 0;
    double seconds = 0;
    std::string expected_sha256;
    std::optional<std::string> actual_sha256; // when the whole body arrived
    std::optional<InstallFailure> failure;
    std::vector<DownloadAttemptFacts> attempts{};
};

// One program the run started, and how it ended.
struct CommandFacts {
    std::vector<std::string> argv;
    std::optional<int> exit_code;
    std::optional<int> signal;
    // Set when the program could not be started, watched or waited for.
    std::optional<std::string> failure;
    // The end of what it wrote to standard error, when that was read.
    std::string error_output;
    double seconds = 0;
};

// How the run ended.
struct RunOutcomeFacts {
    std::optional<InstallFailure> failure;
    std::optional<std::string> notice;
    std::string launch_target;
};

// Receives the facts of one install run, in the order they happen, on the
// run's thread. Writing them down must never fail the run, so nothing here
// reports an error; the default does nothing at all.
class RunLog {
public:
    virtual ~RunLog() = default;

    virtual void run_started(const RunStartFacts& /*facts*/) {}
    virtual void system_detected(const SystemFacts& /*facts*/) {}
    virtual void package_downloaded(const DownloadFacts& /*facts*/) {}
    virtual void command_ended(const CommandFacts& /*facts*/) {}
    virtual void run_ended(const RunOutcomeFacts& /*facts*/) {}
};

// A log that keeps nothing, for callers that have none. It has no state, so
// one instance serves every thread.
inline RunLog& no_run_log() {
    static RunLog none;
    return none;
}

} // namespace linux_setup
