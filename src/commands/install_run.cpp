#include "commands/install_run.h"

#include "base/text.h"
#include "commands/run_status.h"
#include "engine/desktop/desktop_integration.h"
#include "engine/desktop/user_dirs.h"
#include "engine/download/download.h"
#include "engine/install/per_user_install.h"
#include "engine/install/privileged_install.h"
#include "engine/process/child_process.h"
#include "product.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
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

using RunResult = base::Result<InstallSuccess, InstallFailure>;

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
    payload["message"] =
        result.ok() ? Json(nullptr) : Json(base::to_valid_utf8(result.error().message));
    payload["notice"] = result.ok() ? nullable(result->notice) : Json(nullptr);
    emit(events, "setup://finished", payload);
}

// A client still running would keep its old files busy and fight the new
// version for the VPN device.
void stop_running_client(RunLog& log) {
    (void)run_and_log(child_command("pkill").args({"-x", product::kClientPackage}), log);
}

void log_system(RunLog& log, const InstallEnvironment& environment,
                const base::Result<SystemProfile, std::string>& profile) {
    SystemFacts facts;
    facts.manifest_url = environment.server.manifest_url();
    if (profile) {
        facts.manifest_version = profile->manifest.version;
        facts.distribution = profile->distributionName;
        facts.method = method_label(*profile);
        facts.install_command = profile->installCommand;
    } else {
        facts.failure = profile.error();
    }
    log.system_detected(facts);
}

RunResult install_system_package(const InstallRunRequest& request, const SystemProfile& profile,
                                 const ProgressReporter& emit_progress, RunLog& log) {
    const InstallEnvironment& environment = request.environment;
    const std::stop_token stop = request.state->shutdown.get_token();
    const DownloadRetry retry{environment.download_pauses, environment.partial_download.get()};
    PrivilegedInstallOutcome outcome = [&]() -> PrivilegedInstallOutcome {
        auto package = download_package(profile, profile.format, emit_progress,
                                        progress_budget::kSystemDownloadEnd, environment.server,
                                        stop, log, retry);
        if (!package)
            return PrivilegedInstallOutcome::failed(std::move(package).error());
        // The package's work directory is removed within, before acting on the outcome.
        return run_privileged_install(profile.installCommand, std::move(package).value(),
                                      emit_progress, environment.tool_directories, stop, log);
    }();
    if (outcome.kind == PrivilegedInstallOutcome::Kind::ElevationRefused && stop.stop_requested())
        return base::fail(InstallFailure::cancelled());

    switch (outcome.kind) {
    case PrivilegedInstallOutcome::Kind::Installed:
        if (request.desktop_shortcut)
            create_system_desktop_shortcut(environment.system_applications_dir, log);
        emit_progress(Phase::Installing, 1.0);
        return InstallSuccess{product::kSystemClientPath, std::nullopt};
    case PrivilegedInstallOutcome::Kind::ElevationRefused: {
        // Without administrator rights the client still gets installed, for
        // this user only.
        auto appimage = install_per_user(profile, user_app_dir(), request.desktop_shortcut,
                                         emit_progress, environment.server, stop, log, retry);
        if (!appimage)
            return base::fail(std::move(appimage).error());
        emit_progress(Phase::Installing, 1.0);
        return InstallSuccess{appimage->string(), kUserInstallNotice};
    }
    case PrivilegedInstallOutcome::Kind::Failed:
        break;
    }
    return base::fail(std::move(*outcome.failure));
}

RunResult install(const InstallRunRequest& request, const ProgressReporter& emit_progress,
                  RunLog& log) {
    emit_progress(Phase::Preparing, 0.0);
    auto profile = request.environment.profiles->load();
    log_system(log, request.environment, profile);
    if (!profile)
        return base::fail(InstallFailure::network(profile.error()));
    const std::stop_token stop = request.state->shutdown.get_token();
    if (stop.stop_requested())
        return base::fail(InstallFailure::cancelled());
    stop_running_client(log);

    if (profile->format != PackageFormat::AppImage)
        return install_system_package(request, *profile, emit_progress, log);
    // A run started without options before any context knows no directory
    // yet; the per-user default is where the context would have proposed.
    const std::filesystem::path directory =
        request.install_directory.empty() ? user_app_dir() : request.install_directory;
    const DownloadRetry retry{request.environment.download_pauses,
                              request.environment.partial_download.get()};
    auto appimage = install_per_user(*profile, directory, request.desktop_shortcut, emit_progress,
                                     request.environment.server, stop, log, retry);
    if (!appimage)
        return base::fail(std::move(appimage).error());
    emit_progress(Phase::Installing, 1.0);
    return InstallSuccess{appimage->string(), std::nullopt};
}

// The run's outcome; whatever escapes the steps as an exception (memory
// exhausted, a thread that could not be made) ends the run as a failure, so
// the page still gets its finished event.
RunResult guarded_install(const InstallRunRequest& request, const ProgressReporter& emit_progress,
                          RunLog& log) {
    try {
        return install(request, emit_progress, log);
    } catch (const std::exception& error) {
        return base::fail(InstallFailure::exit(base::to_valid_utf8(error.what())));
    } catch (...) {
        return base::fail(InstallFailure::exit("the installation stopped unexpectedly"));
    }
}

// This run's log; a log that cannot be had is no reason not to install.
std::unique_ptr<RunLog> open_log(const InstallRunRequest& request) {
    try {
        if (request.environment.open_run_log)
            return request.environment.open_run_log();
    } catch (...) {
    }
    return nullptr;
}

void log_start(RunLog& log, const InstallRunRequest& request) {
    RunStartFacts facts;
    facts.setup_version = product::kSetupVersion;
    facts.update_mode = request.state->update_mode;
    facts.install_directory = request.install_directory.string();
    facts.desktop_shortcut = request.desktop_shortcut;
    log.run_started(facts);
}

void log_outcome(RunLog& log, const RunResult& result) {
    RunOutcomeFacts facts;
    if (result) {
        facts.launch_target = result->launch_target;
        facts.notice = result->notice;
    } else {
        facts.failure = result.error();
    }
    log.run_ended(facts);
}

} // namespace

void run_install(InstallRunRequest request) noexcept {
    const std::unique_ptr<RunLog> opened_log = open_log(request);
    RunLog& log = opened_log ? *opened_log : no_run_log();
    // What the page is told is also kept, for a page that loads again.
    RecordingEventSink events(request.events, request.state);
    ProgressReporter emit_progress = [&events](Phase phase, double fraction) {
        Json payload;
        payload["phase"] = std::string(phase_name(phase));
        payload["fraction"] = fraction;
        emit(events, "setup://progress", payload);
    };

    RunResult result = [&]() -> RunResult {
        try {
            log_start(log, request);
        } catch (...) {
        }
        return guarded_install(request, emit_progress, log);
    }();
    // Written before the page hears of the end, so a log read after the
    // result screen is complete.
    try {
        log_outcome(log, result);
    } catch (...) {
    }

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
    // The thread ends right after the event, and a program may end on the
    // event: let go of OpenSSL's state for this thread now rather than in a
    // thread-exit handler that races the program's exit.
    OPENSSL_thread_stop();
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
