/*
 * Forks, discards the child's standard output, executes argv through a PATH search and waits for
 * the child. A failure to reopen stdout exits with 126, and a failed exec exits with 127. Any
 * nonzero status, a signal, or a failed fork raises the named error.
 */
#include "support/run_quietly.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

void run_quietly(const std::vector<std::string>& argv, const std::string& name) {
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // The argument array is built before fork so that the child only redirects, executes or exits.
    const pid_t pid = fork();
    if (pid == 0) {
        if (freopen("/dev/null", "w", stdout) == nullptr)
            _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error((name.empty() ? argv[0] : name) + " failed");
}

} // namespace test_support
