#pragma once

#include "commands/install_run.h"
#include "commands/launch_app.h"
#include "commands/setup_state.h"
#include "commands/shell_services.h"

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace setup {

// What the commands reach beyond the state and the shell. The defaults are
// the real ones; tests replace them.
struct CommandSettings {
    LaunchSettings launch;
    // Starts an accepted install run; the default runs it on a detached thread.
    std::function<void(InstallRunRequest)> start_run = start_install_thread;
};

// The answer of choose_install_dir for the folder the dialog gave (its name
// as the file system has it, any bytes): the name, null for no choice, or a
// refusal when the name is not valid UTF-8.
CommandResult chosen_folder_answer(const std::optional<std::string>& folder);

// The commands the page calls: the six of the bridge contract, and
// run_status for a page that loads again while a run goes on or after it.
// Arguments are read before any work; every call is answered exactly once
// through its reply, on the main thread.
class CommandSurface {
public:
    CommandSurface(std::shared_ptr<SetupState> state, ShellServices& shell,
                   InstallEnvironment environment, CommandSettings settings = {});

    // Called on the main thread. setup_context, choose_install_dir and
    // launch_app answer later from the main loop; the others answer before
    // returning.
    void invoke(const std::string& command, const nlohmann::json& args, CommandReply reply);

private:
    void setup_context(CommandReply reply);
    void choose_install_dir(const nlohmann::json& args, CommandReply reply);
    void start_install(const nlohmann::json& args, CommandReply reply);
    void free_space(const nlohmann::json& args, CommandReply reply);
    void launch_app(CommandReply reply);
    void exit_setup(CommandReply reply);

    std::shared_ptr<SetupState> state_;
    ShellServices& shell_;
    InstallEnvironment environment_;
    CommandSettings settings_;
};

} // namespace setup
