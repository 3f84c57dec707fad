#include "engine/install/privileged_install.h"

#include "base/os_io.h"
#include "base/stop_limits.h"
#include "base/text.h"
#include "engine/install/checked_install_command.h"
#include "engine/process/child_process.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <glib.h>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace linux_setup {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kStartFraction = 0.78;
constexpr double kCreepRange = 0.97 - kStartFraction;
constexpr double kCreepTimeConstantSeconds = 12.0;
constexpr double kElevatingSeconds = 1.5;
constexpr auto kPollInterval = std::chrono::milliseconds(150);
constexpr size_t kErrorTailCharacters = 600;
// Only the end of the error output is ever shown; a package manager that
// prints without end must not fill the memory.
constexpr size_t kErrorTailBytes = 64 * 1024;
// How long a finished install still waits for the last of its error output,
// for the log only.
constexpr auto kLogSettleLimit = std::chrono::milliseconds(250);

// What the reader thread hands over: the last bytes of the error output, and
// whether anything before them was dropped. The reader adds under the lock;
// the worker may look before the pipe has closed.
class CapturedOutput {
public:
    void append(const char* bytes, size_t count) {
        std::lock_guard lock(mutex_);
        tail_.append(bytes, count);
        // Dropped in batches, so each byte is moved only a few times.
        if (tail_.size() >= 2 * kErrorTailBytes) {
            tail_.erase(0, tail_.size() - kErrorTailBytes);
            cut_ = true;
        }
    }

    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        closed_changed_.notify_all();
    }

    // Waits at most `limit` for the pipe to close.
    void await_close(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        closed_changed_.wait_for(lock, limit, [this] { return closed_; });
    }

    // The kept bytes, at most kErrorTailBytes, starting on a character.
    std::string text() const {
        std::lock_guard lock(mutex_);
        std::string_view kept = tail_;
        const bool cut_here = cut_ || kept.size() > kErrorTailBytes;
        if (kept.size() > kErrorTailBytes)
            kept.remove_prefix(kept.size() - kErrorTailBytes);
        // A character cut in two at the front is dropped, not taken as a
        // sign that the whole output is not UTF-8.
        if (cut_here) {
            for (int i = 0; i < 3 && !kept.empty() && (kept.front() & 0xC0) == 0x80; ++i)
                kept.remove_prefix(1);
        }
        return std::string(kept);
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable closed_changed_;
    std::string tail_;
    bool cut_ = false;
    bool closed_ = false;
};

// Collects a child's standard error on a thread of its own, so a chatty
// package manager never blocks on a full pipe while we poll its status.
class ErrorOutputReader {
public:
    explicit ErrorOutputReader(base::UniqueFd pipe)
        : captured_(std::make_shared<CapturedOutput>()) {
        try {
            thread_ = std::thread([fd = std::move(pipe), captured = captured_]() noexcept {
                char buffer[4096];
                try {
                    while (true) {
                        ssize_t count = base::retry_on_eintr(
                            [&] { return read(fd.get(), buffer, sizeof buffer); });
                        if (count > 0)
                            captured->append(buffer, static_cast<size_t>(count));
                        else
                            break;
                    }
                } catch (...) {
                    // Out of memory: what was read so far is all there is.
                }
                captured->close();
            });
        } catch (const std::system_error&) {
            // No thread to spare: the failure message goes without the output.
        }
    }
    ErrorOutputReader(const ErrorOutputReader&) = delete;
    ErrorOutputReader& operator=(const ErrorOutputReader&) = delete;
    ~ErrorOutputReader() {
        // A background process started by the package manager may hold the
        // pipe open long after the install ended; never wait for it.
        if (thread_.joinable())
            thread_.detach();
    }

    // Waits for the pipe to close; the bytes kept.
    std::string finish() {
        if (!thread_.joinable())
            return {};
        thread_.join();
        return captured_->text();
    }

    // What has arrived once the pipe closed, or once `limit` has passed: a
    // program the package manager left running may keep the pipe open.
    std::string settle(std::chrono::milliseconds limit) {
        if (!thread_.joinable())
            return {};
        captured_->await_close(limit);
        return captured_->text();
    }

private:
    std::shared_ptr<CapturedOutput> captured_;
    std::thread thread_;
};

// The last `count` characters of valid UTF-8 `text`.
std::string_view last_characters(std::string_view text, size_t count) {
    const char* begin = text.data();
    const char* start = text.data() + text.size();
    for (size_t taken = 0; taken < count && start > begin; ++taken) {
        const char* previous = g_utf8_find_prev_char(begin, start);
        start = previous != nullptr ? previous : begin;
    }
    return text.substr(static_cast<size_t>(start - begin));
}

// What starting a program that is not there says.
std::string not_found_text(const std::string& program) {
    return program + ": " + base::system_error_text(ENOENT);
}

} // namespace

double creep_fraction(double seconds) {
    return kStartFraction + kCreepRange * (1.0 - std::exp(-seconds / kCreepTimeConstantSeconds));
}

std::string privileged_failure_message(int exit_code, std::string_view error_output) {
    return "exit code " + std::to_string(exit_code) + ". " +
           base::trim_whitespace(last_characters(error_output, kErrorTailCharacters));
}

namespace {

// Gives the child up while it still runs, and keeps the package's directory
// until it has ended: root may not have read the package yet, and a path
// removed now could be made again by someone else for root to read.
void release_when_done(ChildProcess child, DownloadedPackage package) {
    try {
        std::thread([child = std::move(child), package = std::move(package)]() mutable {
            (void)child.wait();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to wait with: leave the directory rather than free its path.
        child.detach();
        package.leave_on_disk();
    }
}

} // namespace

PrivilegedInstallOutcome
run_privileged_install(const std::vector<std::string>& install_command, DownloadedPackage package,
                       const ProgressReporter& emit_progress,
                       const std::vector<std::filesystem::path>& tool_directories,
                       std::stop_token stop, RunLog& log,
                       std::chrono::milliseconds stopped_wait_limit) {
    if (stop.stop_requested())
        return PrivilegedInstallOutcome::failed(InstallFailure::cancelled());
    emit_progress(Phase::Elevating, kStartFraction);

    // Everything root runs is a file only root can change, found in the
    // system's directories and started by its full path: pkexec hands a bare
    // name to root after looking it up in the caller's PATH, and a program
    // planted in a user's PATH directory would run behind a genuine prompt.
    const std::optional<std::filesystem::path> pkexec =
        find_root_owned_tool("pkexec", tool_directories);
    if (!pkexec)
        return PrivilegedInstallOutcome::failed(InstallFailure::launch(not_found_text("pkexec")));
    const std::optional<std::filesystem::path> shell = find_root_owned_tool("sh");
    if (!shell)
        return PrivilegedInstallOutcome::failed(InstallFailure::launch(not_found_text("sh")));
    std::vector<std::string> manager_command = install_command;
    if (!manager_command.empty()) {
        const std::optional<std::filesystem::path> manager =
            find_root_owned_tool(manager_command.front(), tool_directories);
        if (!manager)
            return PrivilegedInstallOutcome::failed(
                InstallFailure::launch(not_found_text(manager_command.front())));
        manager_command.front() = manager->string();
    }

    ChildCommand command = child_command(pkexec->string());
    command.args(checked_install_command(*shell, manager_command, package))
        .standard_output(StreamTarget::Null)
        .standard_error(StreamTarget::Pipe)
        .own_process_group();
    CommandFacts facts;
    facts.argv = command.argv();
    const Clock::time_point started = Clock::now();
    auto logged = [&](PrivilegedInstallOutcome outcome) {
        facts.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        log.command_ended(facts);
        return outcome;
    };
    auto child = command.start();
    if (!child) {
        facts.failure = child.error();
        return logged(PrivilegedInstallOutcome::failed(InstallFailure::launch(child.error())));
    }

    ErrorOutputReader reader(std::move(child->stderr_pipe()));
    std::optional<Clock::time_point> stopped;
    ExitStatus status;
    while (true) {
        auto polled = child->try_wait();
        if (!polled) {
            facts.failure = polled.error();
            return logged(PrivilegedInstallOutcome::failed(InstallFailure::launch(polled.error())));
        }
        if (polled->has_value()) {
            status = **polled;
            break;
        }
        if (!stopped && stop.stop_requested())
            stopped = Clock::now();
        if (stopped && Clock::now() - *stopped > stopped_wait_limit) {
            // Killing it could leave the package database half written.
            release_when_done(std::move(*child), std::move(package));
            facts.failure = "still running when the installation was cancelled";
            return logged(PrivilegedInstallOutcome::failed(InstallFailure::cancelled()));
        }
        double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        emit_progress(seconds < kElevatingSeconds ? Phase::Elevating : Phase::Installing,
                      creep_fraction(seconds));
        std::this_thread::sleep_for(kPollInterval);
    }

    facts.exit_code = status.code;
    facts.signal = status.signal;
    int exit_code = status.code.value_or(-1);
    if (exit_code == 0 || exit_code == 126 || exit_code == 127) {
        facts.error_output = error_output_tail(reader.settle(kLogSettleLimit));
        return logged(exit_code == 0 ? PrivilegedInstallOutcome::installed()
                                     : PrivilegedInstallOutcome::elevation_refused());
    }
    const std::string errors = reader.finish();
    facts.error_output = error_output_tail(errors);
    if (exit_code == kPackageChangedExitStatus)
        return logged(
            PrivilegedInstallOutcome::failed(InstallFailure::payload(kPackageChangedMessage)));
    return logged(PrivilegedInstallOutcome::failed(InstallFailure::exit(privileged_failure_message(
        exit_code, base::is_valid_utf8(errors) ? errors : std::string()))));
}

} // namespace linux_setup
