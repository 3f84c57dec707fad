#pragma once

#include "commands/setup_state.h"
#include "commands/shell_services.h"
#include "shell/setup_window.h"

#include <memory>

namespace shell_test {

// Commands for the fixture page:
//   echo        answers {"command", "args"} at once
//   fail        rejects with a text holding non-ASCII letters
//   later       answers {"late": true} from the main loop 50 ms later
//   emit        emits args.count "setup://progress" events {"index": i} from a new thread
//   exit_setup  ends the program with status 0
//   quit_with   ends the program with status args.status
//   loaded      called by the page once per load; appends a line to the file
//               named by SETUP_TEST_LOAD_LOG, when that is set
shell::CommandHandler make_fixture_commands(std::shared_ptr<setup::SetupState> state,
                                            setup::ShellServices& services);

inline constexpr const char* kFailText = "boom: ünïcode \"quoted\"";

} // namespace shell_test
