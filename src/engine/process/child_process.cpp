#include "engine/process/child_process.h"

#include "base/os_io.h"
#include "base/text.h"
#include "engine/process/child_environment.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace linux_setup {
namespace {

using Clock = std::chrono::steady_clock;

// Owns the spawn attributes and file actions for one start.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
};

// Pipes whose read end stays with us; the write end goes to the child and is
// closed here once it has started.
struct StreamPlan {
    base::UniqueFd parent_end;
    base::UniqueFd child_end;
};

base::Result<StreamPlan, std::string> plan_stream(SpawnSetup& setup, StreamTarget target,
                                                  int child_fd) {
    StreamPlan plan;
    if (target == StreamTarget::Null) {
        posix_spawn_file_actions_addopen(&setup.actions, child_fd, "/dev/null", O_WRONLY, 0);
    } else if (target == StreamTarget::Pipe) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return base::fail(base::system_error_text(errno));
        plan.parent_end.reset(ends[0]);
        plan.child_end.reset(ends[1]);
        posix_spawn_file_actions_adddup2(&setup.actions, ends[1], child_fd);
    }
    return plan;
}

std::vector<char*> c_strings(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const std::string& text : strings)
        pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Milliseconds left until `deadline`, as poll() takes them.
int poll_timeout(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

// Blocks until the child `pid` has ended (without reaping it) or `deadline`
// has passed. True when it ended, or when it cannot be watched at all, so
// that the reaping wait reports why.
bool await_exit(pid_t pid, Clock::time_point deadline) {
    base::UniqueFd process(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (process) {
        pollfd watch{process.get(), POLLIN, 0};
        while (true) {
            const int ready = poll(&watch, 1, poll_timeout(deadline));
            if (ready != 0 && !(ready < 0 && errno == EINTR))
                return true;
            if (ready == 0)
                return false;
        }
    }
    // Kernels before 5.3 have no process descriptors: look now and then.
    constexpr auto kLookInterval = std::chrono::milliseconds(5);
    while (true) {
        siginfo_t info{};
        const int looked =
            waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if ((looked == 0 && info.si_pid == pid) || (looked < 0 && errno != EINTR))
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kLookInterval);
    }
}

// Appends everything `fd` delivers until it closes. False when `deadline`
// passed first.
bool read_until_closed(int fd, std::string& output, Clock::time_point deadline) {
    char buffer[16384];
    pollfd watch{fd, POLLIN, 0};
    while (true) {
        const int ready = poll(&watch, 1, poll_timeout(deadline));
        if (ready == 0)
            return false;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return true;
        }
        const ssize_t count = base::retry_on_eintr([&] { return read(fd, buffer, sizeof buffer); });
        if (count <= 0)
            return true;
        output.append(buffer, static_cast<size_t>(count));
    }
}

ExitStatus decode_status(int status) {
    ExitStatus decoded;
    if (WIFEXITED(status))
        decoded.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        decoded.signal = WTERMSIG(status);
    return decoded;
}

// Tells `log` how the command of `facts`, started at `started`, ended.
void report_command(RunLog& log, CommandFacts& facts, Clock::time_point started,
                    const base::Result<ExitStatus, std::string>& status) {
    facts.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (status) {
        facts.exit_code = status->code;
        facts.signal = status->signal;
    } else {
        facts.failure = status.error();
    }
    log.command_ended(facts);
}

} // namespace

ChildCommand::ChildCommand(std::string program)
    : argv_{std::move(program)}, environment_(cleaned_environment(current_environment())) {}

ChildCommand& ChildCommand::arg(std::string argument) {
    argv_.push_back(std::move(argument));
    return *this;
}

ChildCommand& ChildCommand::args(const std::vector<std::string>& arguments) {
    argv_.insert(argv_.end(), arguments.begin(), arguments.end());
    return *this;
}

ChildCommand& ChildCommand::set_env(const std::string& name, const std::string& value) {
    std::erase_if(environment_, [&](const std::string& entry) {
        return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
               entry[name.size()] == '=';
    });
    environment_.push_back(name + "=" + value);
    return *this;
}

ChildCommand& ChildCommand::standard_output(StreamTarget target) {
    stdout_ = target;
    return *this;
}

ChildCommand& ChildCommand::standard_error(StreamTarget target) {
    stderr_ = target;
    return *this;
}

ChildCommand& ChildCommand::own_process_group() {
    own_process_group_ = true;
    return *this;
}

base::Result<ChildProcess, std::string> ChildCommand::start() const {
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    auto out = plan_stream(setup, stdout_, STDOUT_FILENO);
    if (!out)
        return base::fail(argv_[0] + ": " + out.error());
    auto err = plan_stream(setup, stderr_, STDERR_FILENO);
    if (!err)
        return base::fail(argv_[0] + ": " + err.error());
    // Nothing else of ours reaches the child: not a download's socket or
    // file that another thread opened without close-on-exec, and no pipe of
    // another child, whose end would then never see its reader close.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

    // The child starts with default signal handling and nothing blocked,
    // whatever this process's threads have set up for themselves.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    if (own_process_group_) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&setup.attributes, 0);
    }
    posix_spawnattr_setflags(&setup.attributes, flags);

    std::vector<char*> argv = c_strings(argv_);
    std::vector<char*> envp = c_strings(environment_);
    pid_t pid = -1;
    bool bare_name = argv_[0].find('/') == std::string::npos;
    int error = bare_name ? posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes,
                                         argv.data(), envp.data())
                          : posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes,
                                        argv.data(), envp.data());
    if (error != 0)
        return base::fail(argv_[0] + ": " + base::system_error_text(error));
    return ChildProcess(pid, std::move(out->parent_end), std::move(err->parent_end));
}

ChildProcess::ChildProcess(pid_t pid, base::UniqueFd stdout_pipe, base::UniqueFd stderr_pipe)
    : pid_(pid), stdout_pipe_(std::move(stdout_pipe)), stderr_pipe_(std::move(stderr_pipe)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), stdout_pipe_(std::move(other.stdout_pipe_)),
      stderr_pipe_(std::move(other.stderr_pipe_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        if (pid_ > 0)
            (void)wait();
        pid_ = std::exchange(other.pid_, -1);
        stdout_pipe_ = std::move(other.stdout_pipe_);
        stderr_pipe_ = std::move(other.stderr_pipe_);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    // Close our pipe ends first so a child blocked on writing to them ends.
    stdout_pipe_.reset();
    stderr_pipe_.reset();
    if (pid_ > 0)
        (void)wait();
}

base::Result<ExitStatus, std::string> ChildProcess::wait() {
    if (pid_ <= 0)
        return base::fail(std::string("no child process to wait for"));
    int status = 0;
    if (base::retry_on_eintr([&] { return waitpid(pid_, &status, 0); }) < 0) {
        int error = errno;
        pid_ = -1;
        return base::fail(base::system_error_text(error));
    }
    pid_ = -1;
    return decode_status(status);
}

base::Result<ExitStatus, std::string> ChildProcess::wait_for(std::chrono::milliseconds limit) {
    if (pid_ <= 0)
        return base::fail(std::string("no child process to wait for"));
    if (!await_exit(pid_, Clock::now() + limit)) {
        ::kill(pid_, SIGKILL);
        (void)wait();
        return base::fail("did not end within " + std::to_string(limit.count()) +
                          " ms and was stopped");
    }
    return wait();
}

base::Result<std::optional<ExitStatus>, std::string> ChildProcess::try_wait() {
    if (pid_ <= 0)
        return base::fail(std::string("no child process to wait for"));
    int status = 0;
    pid_t reaped = base::retry_on_eintr([&] { return waitpid(pid_, &status, WNOHANG); });
    if (reaped < 0) {
        int error = errno;
        pid_ = -1;
        return base::fail(base::system_error_text(error));
    }
    if (reaped == 0)
        return std::optional<ExitStatus>();
    pid_ = -1;
    return std::optional<ExitStatus>(decode_status(status));
}

void ChildProcess::detach() {
    pid_ = -1;
}

ChildCommand child_command(std::string program) {
    return ChildCommand(std::move(program));
}

base::Result<ExitStatus, std::string> run_and_wait(const ChildCommand& command,
                                                   std::chrono::milliseconds limit) {
    auto child = command.start();
    if (!child)
        return base::fail(child.error());
    return child->wait_for(limit);
}

std::optional<std::string> capture_output(const std::string& program,
                                          const std::vector<std::string>& arguments,
                                          std::chrono::milliseconds limit, RunLog& log) {
    ChildCommand command = child_command(program);
    command.args(arguments).standard_output(StreamTarget::Pipe).standard_error(StreamTarget::Null);
    CommandFacts facts;
    facts.argv = command.argv();
    const Clock::time_point started = Clock::now();
    std::string output;
    auto status = [&]() -> base::Result<ExitStatus, std::string> {
        auto child = command.start();
        if (!child)
            return base::fail(child.error());
        // Read to the end before waiting, so a long output never fills the
        // pipe and blocks the child forever. Reading and waiting share one
        // deadline; a child past it is killed by the wait.
        const Clock::time_point deadline = started + limit;
        (void)read_until_closed(child->stdout_pipe().get(), output, deadline);
        child->stdout_pipe().reset();
        return child->wait_for(std::chrono::ceil<std::chrono::milliseconds>(
            std::max(deadline - Clock::now(), Clock::duration::zero())));
    }();
    report_command(log, facts, started, status);

    if (!status || !status->success())
        return std::nullopt;
    std::string text = base::trim_whitespace(base::to_valid_utf8(output));
    if (text.empty())
        return std::nullopt;
    return text;
}

std::string error_output_tail(std::string_view output) {
    if (output.size() > kLoggedErrorBytes) {
        output.remove_prefix(output.size() - kLoggedErrorBytes);
        // A character cut in two at the front goes rather than turning into
        // a replacement character.
        for (int i = 0; i < 3 && !output.empty() && (output.front() & 0xC0) == 0x80; ++i)
            output.remove_prefix(1);
    }
    return base::to_valid_utf8(output);
}

base::Result<ExitStatus, std::string> run_and_log(ChildCommand command, RunLog& log,
                                                  std::chrono::milliseconds limit) {
    CommandFacts facts;
    facts.argv = command.argv();
    const Clock::time_point started = Clock::now();
    auto status = [&]() -> base::Result<ExitStatus, std::string> {
        command.standard_error(StreamTarget::Pipe);
        auto child = command.start();
        if (!child)
            return base::fail(child.error());
        // Read to the end before waiting, as capture_output does; a program
        // that fills the pipe must not stall until its time runs out.
        const Clock::time_point deadline = started + limit;
        std::string errors;
        (void)read_until_closed(child->stderr_pipe().get(), errors, deadline);
        child->stderr_pipe().reset();
        facts.error_output = error_output_tail(errors);
        return child->wait_for(std::chrono::ceil<std::chrono::milliseconds>(
            std::max(deadline - Clock::now(), Clock::duration::zero())));
    }();
    report_command(log, facts, started, status);
    return status;
}

} // namespace linux_setup
