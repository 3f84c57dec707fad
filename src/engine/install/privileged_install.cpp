#include "engine/install/privileged_install.h"

#include "engine/os_io.h"
#include "engine/process/child_process.h"
#include "engine/text.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <glib.h>
#include <memory>
#include <thread>
#include <unistd.h>

namespace linux_setup {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kStartFraction = progress_budget::kSystemDownloadEnd;
constexpr double kCreepRange = progress_budget::kPrivilegedCreepCeiling - kStartFraction;
constexpr double kCreepTimeConstantSeconds = 12.0;
constexpr double kElevatingSeconds = 1.5;
constexpr auto kPollInterval = std::chrono::milliseconds(150);
constexpr size_t kErrorTailCharacters = 600;

// Collects a child's standard error on a thread of its own, so a chatty
// package manager never blocks on a full pipe while we poll its status.
class ErrorOutputReader {
public:
    explicit ErrorOutputReader(UniqueFd pipe) : captured_(std::make_shared<std::string>()) {
        thread_ = std::thread([fd = std::move(pipe), captured = captured_]() {
            char buffer[4096];
            while (true) {
                ssize_t count =
                    retry_on_eintr([&] { return read(fd.get(), buffer, sizeof buffer); });
                if (count > 0)
                    captured->append(buffer, static_cast<size_t>(count));
                else
                    break;
            }
        });
    }
    ErrorOutputReader(const ErrorOutputReader&) = delete;
    ErrorOutputReader& operator=(const ErrorOutputReader&) = delete;
    ~ErrorOutputReader() {
        // A background process started by the package manager may hold the
        // pipe open long after the install ended; never wait for it.
        if (thread_.joinable())
            thread_.detach();
    }

    // Waits for the pipe to close; the text, or empty when it is not UTF-8.
    std::string finish() {
        thread_.join();
        return is_valid_utf8(*captured_) ? *captured_ : std::string();
    }

private:
    std::shared_ptr<std::string> captured_;
    std::thread thread_;
};

double creep_fraction(double seconds) {
    return kStartFraction + kCreepRange * (1.0 - std::exp(-seconds / kCreepTimeConstantSeconds));
}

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

} // namespace

std::string privileged_failure_message(int exit_code, std::string_view error_output) {
    return "exit code " + std::to_string(exit_code) + ". " +
           trim_whitespace(last_characters(error_output, kErrorTailCharacters));
}

PrivilegedInstallOutcome run_privileged_install(const std::vector<std::string>& install_command,
                                                const std::filesystem::path& package_path,
                                                const ProgressReporter& emit_progress) {
    emit_progress(Phase::Elevating, kStartFraction);

    ChildCommand command = child_command("pkexec");
    command.args(install_command)
        .arg(package_path.string())
        .standard_output(StreamTarget::Null)
        .standard_error(StreamTarget::Pipe);
    auto child = command.start();
    if (!child)
        return PrivilegedInstallOutcome::failed(InstallFailure::launch(child.error()));

    ErrorOutputReader reader(std::move(child->stderr_pipe()));
    const Clock::time_point started = Clock::now();
    ExitStatus status;
    while (true) {
        auto polled = child->try_wait();
        if (!polled)
            return PrivilegedInstallOutcome::failed(InstallFailure::launch(polled.error()));
        if (polled->has_value()) {
            status = **polled;
            break;
        }
        double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        emit_progress(seconds < kElevatingSeconds ? Phase::Elevating : Phase::Installing,
                      creep_fraction(seconds));
        std::this_thread::sleep_for(kPollInterval);
    }

    int exit_code = status.code.value_or(-1);
    if (exit_code == 0)
        return PrivilegedInstallOutcome::installed();
    if (exit_code == 126 || exit_code == 127)
        return PrivilegedInstallOutcome::elevation_refused();
    return PrivilegedInstallOutcome::failed(
        InstallFailure::exit(privileged_failure_message(exit_code, reader.finish())));
}

} // namespace linux_setup
