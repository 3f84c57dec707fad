#pragma once

#include "commands/event_sink.h"
#include "commands/setup_state.h"
#include "commands/support_log.h"
#include "engine/download/download.h"
#include "engine/http/download_server.h"
#include "engine/process/tool_lookup.h"
#include "engine/system/system_profile.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace setup {

// What the engine talks to during a run. Production uses the built-in
// profile cache and download server; tests point both at a loopback server.
struct InstallEnvironment {
    linux_setup::SystemProfileCache* profiles = &linux_setup::process_profile_cache();
    linux_setup::DownloadServer server = linux_setup::built_in_download_server();
    std::filesystem::path system_applications_dir = "/usr/share/applications";
    // Where the programs that run as administrator are looked for first.
    std::vector<std::filesystem::path> tool_directories = linux_setup::fixed_tool_directories();
    // Opens the log that one run reports to; nothing means no log.
    std::function<std::unique_ptr<linux_setup::RunLog>()> open_run_log = open_support_log;
    // The pauses before asking again for the rest of a broken download.
    std::vector<std::chrono::milliseconds> download_pauses = linux_setup::DownloadRetry{}.pauses;
    // What a download that the network failed left for the next run's
    // download to go on from. Every run of one command surface shares it;
    // the end of its last owner removes the part.
    std::shared_ptr<linux_setup::PartialDownload> partial_download =
        std::make_shared<linux_setup::PartialDownload>();
};

// One accepted start_install, moved into the run's thread.
struct InstallRunRequest {
    std::shared_ptr<EventSink> events;
    std::shared_ptr<SetupState> state;
    std::filesystem::path install_directory;
    bool desktop_shortcut = false;
    InstallEnvironment environment;
};

// Runs a whole installation on the calling thread, reporting through
// "setup://progress" events and ending with exactly one "setup://finished",
// and telling the run's log what it found, ran and got.
// Expects state->install_running to be true already and stores false at the
// end. Nothing it meets ends it without that event, exceptions included.
void run_install(InstallRunRequest request) noexcept;

// Starts run_install on a detached thread of its own.
void start_install_thread(InstallRunRequest request);

} // namespace setup
