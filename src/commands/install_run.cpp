#include "commands/install_run.h"

#include "commands/run_status.h"
#include "engine/desktop/desktop_integration.h"
#include "engine/desktop/user_dirs.h"
#include "engine/download/download.h"
#include "engine/install/per_user_install.h"
#include "engine/install/privileged_install.h"
#include "engine/process/child_process.h"
#include "engine/text.h"
#include "product.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <thread>

namespace setup {
namespace {

using namespace linux_setup;
using Json = nlohmann::ordered_json;

constexpr const char* kUserInstallNotice = "userInstall";

// What a run that got through ends with.
struct InstallSuccess {
    std::string launch_target;
    std::optional<std::string> notice;
};

using RunResult = Result<InstallSuccess, InstallFailure>;

Json nullable(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

// Compact JSON for the page. Messages carry texts of the system and of other
// programs, which need not be UTF-8; they were made valid before they got
// here, and the writer replaces rather than throws should one slip through.
std::string compact(const Json& payload) {
    return payload.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Emitting is best effort: a page that cannot be reached is no reason to
// stop the installation.
void emit(EventSink& events, std::string_view event, const Json& payload) {
    try {
        events.emit(event, compact(payload));
    } catch (...) {
    }
}

void emit_finished(EventSink& events, const RunResult& result) {
    Json payload;
    payload["ok"] = result.ok();
    payload["errorKind"] =
        result.ok() ? Json(nullptr) : Json(std::string(failure_kind_name(result.error().kind)));
    payload["message"] = result.ok() ? Json(nullptr) : Json(to_valid_utf8(result.error().message));
    payload["notice"] = result.ok() ? nullable(result->notice) : Json(nullptr);
    emit(events, "setup://finished", payload);
}

// A client still running would keep its old files busy and fight the new
// version for the VPN device.
void stop_running_client() {
    (void)run_and_wait(child_command("pkill").args({"-x", product::kClientPackage}));
}

RunResult install_system_package(const InstallRunRequest& request, const SystemProfile& profile,
                                 const ProgressReporter& emit_progress) {
    const InstallEnvironment& environment = request.environment;
    const std::stop_token stop = request.state->shutdown.get_token();
    PrivilegedInstallOutcome outcome = [&]() -> PrivilegedInstallOutcome {
        auto package =
            download_package(profile, profile.format, emit_progress,
                             progress_budget::kSystemDownloadEnd, environment.server, stop);
        if (!package)
            return PrivilegedInstallOutcome::failed(std::move(package).error());
        return run_privileged_install(profile.installCommand, package->packagePath(), emit_progress,
                                      environment.tool_directories, stop);
        // The package's work directory is removed here, before acting on the outcome.
    }();
    if (outcome.kind == PrivilegedInstallOutcome::Kind::ElevationRefused && stop.stop_requested())
        return fail(InstallFailure::cancelled());

    switch (outcome.kind) {
    case PrivilegedInstallOutcome::Kind::Installed:
        if (request.desktop_shortcut)
            create_system_desktop_shortcut(environment.system_applications_dir);
        emit_progress(Phase::Installing, 1.0);
        return InstallSuccess{product::kSystemClientPath, std::nullopt};
    case PrivilegedInstallOutcome::Kind::ElevationRefused: {
        // Without administrator rights the client still gets installed, for
        // this user only.
        auto appimage = install_per_user(profile, user_app_dir(), request.desktop_shortcut,
                                         emit_progress, environment.server, stop);
        if (!appimage)
            return fail(std::move(appimage).error());
        emit_progress(Phase::Installing, 1.0);
        return InstallSuccess{appimage->string(), kUserInstallNotice};
    }
    case PrivilegedInstallOutcome::Kind::Failed:
        break;
    }
    return fail(std::move(*outcome.failure));
}

RunResult install(const InstallRunRequest& request, const ProgressReporter& emit_progress) {
    emit_progress(Phase::Preparing, 0.0);
    auto profile = request.environment.profiles->load();
    if (!profile)
        return fail(InstallFailure::network(profile.error()));
    const std::stop_token stop = request.state->shutdown.get_token();
    if (stop.stop_requested())
        return fail(InstallFailure::cancelled());
    stop_running_client();

    if (profile->format != PackageFormat::AppImage)
        return install_system_package(request, *profile, emit_progress);
    // A run started without options before any context knows no directory
    // yet; the per-user default is where the context would have proposed.
    const std::filesystem::path directory =
        request.install_directory.empty() ? user_app_dir() : request.install_directory;
    auto appimage = install_per_user(*profile, directory, request.desktop_shortcut, emit_progress,
                                     request.environment.server, stop);
    if (!appimage)
        return fail(std::move(appimage).error());
    emit_progress(Phase::Installing, 1.0);
    return InstallSuccess{appimage->string(), std::nullopt};
}

// The run's outcome; whatever escapes the steps as an exception (memory
// exhausted, a thread that could not be made) ends the run as a failure, so
// the page still gets its finished event.
RunResult guarded_install(const InstallRunRequest& request, const ProgressReporter& emit_progress) {
    try {
        return install(request, emit_progress);
    } catch (const std::exception& error) {
        return fail(InstallFailure::exit(to_valid_utf8(error.what())));
    } catch (...) {
        return fail(InstallFailure::exit("the installation stopped unexpectedly"));
    }
}

} // namespace

void run_install(InstallRunRequest request) noexcept {
    // What the page is told is also kept, for a page that loads again.
    RecordingEventSink events(request.events, request.state);
    ProgressReporter emit_progress = [&events](Phase phase, double fraction) {
        Json payload;
        payload["phase"] = std::string(phase_name(phase));
        payload["fraction"] = fraction;
        emit(events, "setup://progress", payload);
    };

    RunResult result = guarded_install(request, emit_progress);

    // The state changes before the event goes out, so a page reacting to it
    // with launch_app or start_install already sees the outcome.
    SetupState& state = *request.state;
    try {
        state.launch_target.set(result.ok() ? std::optional(result->launch_target) : std::nullopt);
    } catch (...) {
        // Copying the path ran out of memory: launch_app falls back to its
        // own search, which finds the same client.
        state.launch_target.set(std::nullopt);
    }
    state.install_running.store(false);
    try {
        emit_finished(events, result);
    } catch (...) {
    }
}

void start_install_thread(InstallRunRequest request) {
    std::thread(run_install, std::move(request)).detach();
}

} // namespace setup
