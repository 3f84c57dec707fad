#pragma once

#include "commands/setup_state.h"
#include "commands/shell_services.h"
#include "embedded_file.h"
#include "shell/setup_window.h"

#include <functional>
#include <memory>
#include <span>

namespace setup_main {

// Builds the handler of the page's commands once the shell's services exist;
// an empty handler means it could not be built.
using CommandFactory =
    std::function<shell::CommandHandler(std::shared_ptr<setup::SetupState>, setup::ShellServices&)>;

// The whole program: reads the command line, prepares the environment,
// refuses what it must, then runs the window with `page` until it ends.
// Answers the process's exit status.
int run_setup(int argc, char** argv, std::span<const embedded::File> page,
              const CommandFactory& make_commands);

} // namespace setup_main
