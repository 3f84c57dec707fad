#pragma once

#include "commands/setup_state.h"
#include "commands/shell_services.h"
#include "shell/setup_window.h"

#include <memory>

namespace setup_main {

// The page's six commands, served by the command surface.
shell::CommandHandler make_command_handler(std::shared_ptr<setup::SetupState> state,
                                           setup::ShellServices& services);

} // namespace setup_main
