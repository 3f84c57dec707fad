/*
 * Points the real command surface at a loopback machine instead of the host. Manifest fetches go
 * to the given server, os-release is read from the given file, and a tool counts as present only
 * when its name is in the machine's set. The returned handler forwards every call to the surface.
 */
#include "loopback_commands.h"

#include "engine/manifest/manifest_fetch.h"

namespace shell_test {

shell::CommandHandler make_loopback_commands(const LoopbackMachine& machine,
                                             std::shared_ptr<setup::SetupState> state,
                                             setup::ShellServices& services) {
    // Copied so the fetch lambda owns its server and does not refer into `machine`, which the
    // handler may outlive.
    linux_setup::DownloadServer server = machine.server;
    auto profiles = std::make_shared<linux_setup::SystemProfileCache>(
        linux_setup::DetectionSources{[server] { return linux_setup::fetch_manifest(server); },
                                      {machine.os_release},
                                      [tools = machine.tools](std::string_view tool) {
                                          return tools.count(std::string(tool)) > 0;
                                      }});
    setup::InstallEnvironment environment;
    environment.profiles = profiles.get();
    environment.server = server;
    environment.system_applications_dir = machine.system_applications_dir;
    // An empty tool directory leaves the default search list alone; a given one goes in front, so
    // it is searched before the others.
    if (!machine.tool_directory.empty())
        environment.tool_directories.insert(environment.tool_directories.begin(),
                                            machine.tool_directory);
    auto surface =
        std::make_shared<setup::CommandSurface>(std::move(state), services, std::move(environment));
    // The handler captures `profiles` because `environment.profiles` holds only a raw pointer to
    // the cache, which must stay alive as long as the surface may use it.
    return [surface, profiles](const std::string& command, const nlohmann::json& args,
                               setup::CommandReply reply) {
        surface->invoke(command, args, std::move(reply));
    };
}

} // namespace shell_test
