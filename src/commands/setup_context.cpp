/*
 * Works out what the page shows before an install. prepare_context reads the system profile, picks
 * the package, subtracts what is already downloaded and chooses the directory.
 * setup_context_record turns that into the page's JSON. build_setup_context runs both on a worker
 * thread, storing the directory in the shared state before replying.
 */
#include "commands/setup_context.h"

#include "base/text.h"
#include "commands/free_space.h"
#include "commands/worker_job.h"
#include "engine/desktop/user_dirs.h"
#include "engine/manifest/manifest.h"
#include "engine/system/installed_version.h"
#include "product.h"

#include <algorithm>
#include <utility>

namespace setup {
namespace {

using linux_setup::PackageFormat;

// Absent text becomes JSON null; present text is first made valid UTF-8 so it can be carried as a
// JSON string.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
    if (!text)
        return nullptr;
    return base::to_valid_utf8(*text);
}

} // namespace

PreparedContext prepare_context(const ContextSources& sources) {
    const auto& user_app_dir = sources.user_app_dir;
    auto profile = sources.profiles->load();
    PreparedContext prepared;
    // On a failed profile only the directory and failure are set, so requiredBytes stays 0 and
    // directoryLocked keeps its default of true.
    if (!profile) {
        prepared.directory = user_app_dir();
        prepared.failure = profile.error();
        return prepared;
    }
    // A missing or unusable entry only leaves the size unknown; the install
    // run reports the real problem if the user goes ahead.
    auto entry = linux_setup::select_package(profile->manifest, profile->format);
    prepared.required_bytes = entry ? entry->size : 0;
    // The min clamp keeps the subtraction from wrapping: a 100 MiB package with 30 MiB on disk
    // needs 70 MiB, and with 120 MiB recorded it needs 0.
    if (entry && sources.partial_download)
        prepared.required_bytes -=
            std::min(prepared.required_bytes,
                     sources.partial_download->bytes_for(entry->file, entry->sha256.value_or("")));
    prepared.version = profile->manifest.version;
    // An AppImage installs per user into an unlocked user directory; other formats go under /usr,
    // locked, and have their installed version probed.
    const bool per_user = profile->format == PackageFormat::AppImage;
    if (!per_user)
        prepared.installed_version = linux_setup::probe_installed_version(profile->format);
    prepared.directory = per_user ? user_app_dir() : std::filesystem::path("/usr");
    prepared.method_label = linux_setup::method_label(*profile);
    prepared.directory_locked = !per_user;
    return prepared;
}

nlohmann::ordered_json setup_context_record(bool update_mode, const PreparedContext& prepared,
                                            std::optional<std::uint64_t> free_bytes) {
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["kind"] = update_mode ? "update" : "install";
    record["platform"] = "linux";
    // Without a manifest version the setup program's own version is shown.
    record["version"] = base::to_valid_utf8(prepared.version.value_or(product::kSetupVersion));
    record["installedVersion"] = text_or_null(prepared.installed_version);
    record["installDir"] = base::to_valid_utf8(prepared.directory.string());
    record["requiredBytes"] = prepared.required_bytes;
    record["freeBytes"] = free_bytes ? nlohmann::ordered_json(*free_bytes) : nullptr;
    record["methodLabel"] = text_or_null(prepared.method_label);
    record["directoryLocked"] = prepared.directory_locked;
    record["failure"] = text_or_null(prepared.failure);
    return record;
}

void build_setup_context(std::shared_ptr<SetupState> state, ContextSources sources,
                         CommandReply done) {
    answer_from_worker(
        "the setup context job",
        [state = std::move(state), sources = std::move(sources)]() -> CommandResult {
            PreparedContext prepared = prepare_context(sources);
            // install_dir is a Guarded value, so setting it from the worker takes its lock.
            state->install_dir.set(prepared.directory.string());
            const std::optional<std::uint64_t> free_bytes = free_space(prepared.directory.string());
            return setup_context_record(state->update_mode, prepared, free_bytes);
        },
        std::move(done));
}

} // namespace setup
