#pragma once

#include "base/result.h"
#include "base/unique_fd.h"
#include "engine/run_log.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace linux_setup {

// How long a helper program (pkill, ldconfig, gio, update-desktop-database,
// xdg-user-dir, the version queries) may run. A helper that hangs, waiting on
// a dead session bus or a locked database, is killed and counts as failed, so
// the install never stalls on something that only adds comfort.
inline constexpr std::chrono::milliseconds kHelperTimeLimit{10000};

// How a child ended: its exit code, or the signal that killed it.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;

    bool success() const { return code == 0; }
};

// Where one of the child's standard streams goes.
enum class StreamTarget { Inherit, Null, Pipe };

class ChildProcess;

// A program and its arguments about to be started without a shell. The
// environment is the setup program's own, cleaned of what its bundle set up
// for itself; standard input is the null device.
class ChildCommand {
public:
    explicit ChildCommand(std::string program);

    ChildCommand& arg(std::string argument);
    ChildCommand& args(const std::vector<std::string>& arguments);
    ChildCommand& set_env(const std::string& name, const std::string& value);
    ChildCommand& standard_output(StreamTarget target);
    ChildCommand& standard_error(StreamTarget target);
    // The child leads a process group of its own, so it outlives signals sent
    // to ours.
    ChildCommand& own_process_group();

    const std::vector<std::string>& argv() const { return argv_; }
    const std::vector<std::string>& environment() const { return environment_; }

    // Starts the child. A bare program name is looked up through PATH; the
    // failure text is the system's description of why it could not start.
    // The child inherits no descriptor of ours beyond its three standard
    // streams, and starts with default signal handling.
    base::Result<ChildProcess, std::string> start() const;

private:
    std::vector<std::string> argv_;
    std::vector<std::string> environment_; // NAME=VALUE
    StreamTarget stdout_ = StreamTarget::Inherit;
    StreamTarget stderr_ = StreamTarget::Inherit;
    bool own_process_group_ = false;
};

// A started child. Whoever holds it must wait for it or detach it; one that
// is dropped unwaited is waited for by the destructor, so no zombie remains.
class ChildProcess {
public:
    ChildProcess(pid_t pid, base::UniqueFd stdout_pipe, base::UniqueFd stderr_pipe);
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // The read ends of piped streams (empty unless StreamTarget::Pipe).
    base::UniqueFd& stdout_pipe() { return stdout_pipe_; }
    base::UniqueFd& stderr_pipe() { return stderr_pipe_; }

    // Blocks until the child ends.
    base::Result<ExitStatus, std::string> wait();
    // Waits until the child ends or `limit` has passed; a child still running
    // then is killed, reaped, and reported as a failure.
    base::Result<ExitStatus, std::string> wait_for(std::chrono::milliseconds limit);
    // Returns the status when the child has ended, nothing while it runs.
    base::Result<std::optional<ExitStatus>, std::string> try_wait();
    // Gives the child up: it is never waited for by this object.
    void detach();

private:
    pid_t pid_ = -1;
    base::UniqueFd stdout_pipe_;
    base::UniqueFd stderr_pipe_;
};

// A command for `program` with the cleaned environment and the null device as
// standard input.
ChildCommand child_command(std::string program);

// Starts the command with its streams as configured and waits for it, at
// most `limit`.
base::Result<ExitStatus, std::string>
run_and_wait(const ChildCommand& command, std::chrono::milliseconds limit = kHelperTimeLimit);

// Like run_and_wait, with standard error read rather than inherited: the
// command line, how it ended and the end of that output go to `log`.
base::Result<ExitStatus, std::string>
run_and_log(ChildCommand command, RunLog& log, std::chrono::milliseconds limit = kHelperTimeLimit);

// The end of a program's error output worth keeping in a log: its last
// kLoggedErrorBytes, starting on a whole character, as valid UTF-8.
inline constexpr std::size_t kLoggedErrorBytes = 4096;
std::string error_output_tail(std::string_view output);

// The trimmed standard output of a program that exited with 0 within `limit`
// and printed something; nothing in every other case. Standard error is
// discarded. The command line and how it ended go to `log`.
std::optional<std::string> capture_output(const std::string& program,
                                          const std::vector<std::string>& arguments,
                                          std::chrono::milliseconds limit = kHelperTimeLimit,
                                          RunLog& log = no_run_log());

} // namespace linux_setup
