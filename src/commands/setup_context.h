#pragma once

#include "commands/setup_state.h"
#include "commands/shell_services.h"
#include "engine/desktop/user_dirs.h"
#include "engine/download/partial_download.h"
#include "engine/system/system_profile.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace setup {

// What the context preparation reads from the machine.
struct ContextSources {
    linux_setup::SystemProfileCache* profiles = &linux_setup::process_profile_cache();
    std::function<std::filesystem::path()> user_app_dir = linux_setup::user_app_dir;
    // What is already downloaded of the package counts as space no longer
    // needed; none: nothing is.
    std::shared_ptr<const linux_setup::PartialDownload> partial_download{};
};

// The outcome of the preparation job; absent members are the fallbacks.
struct PreparedContext {
    std::filesystem::path directory;
    std::optional<std::string> version;
    std::optional<std::string> installed_version;
    std::uint64_t required_bytes = 0;
    std::optional<std::string> method_label;
    bool directory_locked = true;
    std::optional<std::string> failure;
};

// Obtains the system profile, the package size and the installed version.
// Blocks on the network and on child processes: never call it on the main
// thread. A failed profile comes back inside the result, not as an error.
PreparedContext prepare_context(const ContextSources& sources);

// The record the page receives, its ten members in their fixed order.
nlohmann::ordered_json setup_context_record(bool update_mode, const PreparedContext& prepared,
                                            std::optional<std::uint64_t> free_bytes);

// Runs the preparation on a worker thread, stores its directory into
// state->install_dir and hands the record to `done` on the main context (the
// thread-default context of the caller). Fails only when the job itself did
// not complete.
void build_setup_context(std::shared_ptr<SetupState> state, ContextSources sources,
                         CommandReply done);

} // namespace setup
