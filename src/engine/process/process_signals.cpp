/*
 * Ignores SIGPIPE, so writing to a closed pipe returns an error instead of ending the process.
 */
#include "engine/process/process_signals.h"

#include <csignal>

namespace linux_setup {

void ignore_broken_pipe_signal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

} // namespace linux_setup
