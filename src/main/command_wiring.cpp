/*
 * Builds a CommandSurface from the shared state, the services and a default InstallEnvironment,
 * and returns a handler that passes each command, its arguments and its reply to that surface.
 */
#include "command_wiring.h"

#include "commands/command_surface.h"

namespace setup_main {

shell::CommandHandler make_command_handler(std::shared_ptr<setup::SetupState> state,
                                           setup::ShellServices& services) {
    auto surface = std::make_shared<setup::CommandSurface>(std::move(state), services,
                                                           setup::InstallEnvironment{});
    // The lambda holds the shared_ptr by value, so the surface lives as long as any copy of the
    // handler.
    return
        [surface](const std::string& command, const nlohmann::json& args,
                  setup::CommandReply reply) { surface->invoke(command, args, std::move(reply)); };
}

} // namespace setup_main
