#pragma once

#include "commands/command_surface.h"
#include "engine/http/download_server.h"
#include "engine/system/system_profile.h"
#include "shell/page_bridge.h"

#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace shell_test {

// What the real commands are pointed at instead of the machine's own: a
// loopback download server, an os-release file, the tools taken as present
// and a folder (only root may change it) searched first for them.
struct LoopbackMachine {
    linux_setup::DownloadServer server;
    std::filesystem::path os_release;
    std::set<std::string> tools;
    std::filesystem::path system_applications_dir;
    std::filesystem::path tool_directory = {};
};

// The real command surface over that machine. The profile cache lives as long
// as the handler.
shell::CommandHandler make_loopback_commands(const LoopbackMachine& machine,
                                             std::shared_ptr<setup::SetupState> state,
                                             setup::ShellServices& services);

} // namespace shell_test
