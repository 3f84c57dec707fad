/*
 * Sets SIGPIPE to be ignored process-wide, with an empty mask and no flags.
 */
#include "base/process_signals.h"

#include <csignal>

namespace base {

void ignore_broken_pipe_signal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

} // namespace base
