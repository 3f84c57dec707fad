#pragma once

#include "commands/shell_services.h"

#include <functional>
#include <string>

namespace setup {

// Runs `work` on a worker thread, so that what it blocks on (the network,
// child processes) never stalls the window, and hands its result to `done`
// on the caller's thread-default main context. When `work` throws, `done`
// gets "<job> did not complete" with the reason instead; it is called
// exactly once either way.
void answer_from_worker(std::string job, std::function<CommandResult()> work, CommandReply done);

} // namespace setup
