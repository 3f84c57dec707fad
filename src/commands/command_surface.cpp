#include "commands/command_surface.h"

#include "base/path_walk.h"
#include "base/text.h"
#include "commands/command_args.h"
#include "commands/free_space.h"
#include "commands/run_status.h"
#include "commands/setup_context.h"
#include "commands/worker_job.h"

#include <exception>
#include <utility>

namespace setup {
namespace {

constexpr std::string_view kAlreadyRunning = "installation is already running";

} // namespace

CommandResult chosen_folder_answer(const std::optional<std::string>& folder) {
    if (!folder)
        return nlohmann::ordered_json(nullptr);
    // The page can only hold UTF-8, so it would send back a different name
    // than the folder's, and the client would land in another (new) folder.
    if (!base::is_valid_utf8(*folder))
        return base::fail("the folder " + base::to_valid_utf8(*folder) +
                          " cannot be used: its name is not valid UTF-8");
    return nlohmann::ordered_json(*folder);
}

CommandSurface::CommandSurface(std::shared_ptr<SetupState> state, ShellServices& shell,
                               InstallEnvironment environment, CommandSettings settings)
    : state_(std::move(state)), shell_(shell), environment_(std::move(environment)),
      settings_(std::move(settings)) {}

void CommandSurface::invoke(const std::string& command, const nlohmann::json& args,
                            CommandReply reply) {
    if (command == "setup_context")
        setup_context(std::move(reply));
    else if (command == "choose_install_dir")
        choose_install_dir(args, std::move(reply));
    else if (command == "start_install")
        start_install(args, std::move(reply));
    else if (command == "free_space")
        free_space(args, std::move(reply));
    else if (command == "launch_app")
        launch_app(std::move(reply));
    else if (command == "exit_setup")
        exit_setup(std::move(reply));
    else if (command == "run_status")
        reply(run_status(*state_));
    else
        reply(base::fail("command " + base::to_valid_utf8(command) + " not found"));
}

void CommandSurface::setup_context(CommandReply reply) {
    build_setup_context(state_,
                        ContextSources{environment_.profiles, settings_.launch.user_app_dir,
                                       environment_.partial_download},
                        std::move(reply));
}

void CommandSurface::choose_install_dir(const nlohmann::json& args, CommandReply reply) {
    auto current = read_string_arg(args, "choose_install_dir", "current");
    if (!current) {
        reply(base::fail(current.error()));
        return;
    }
    // The dialog opens in the nearest existing folder; with none the toolkit
    // chooses.
    shell_.choose_folder(base::nearest_existing_directory(current.value()),
                         [reply = std::move(reply)](std::optional<std::string> folder) {
                             reply(chosen_folder_answer(folder));
                         });
}

void CommandSurface::start_install(const nlohmann::json& args, CommandReply reply) {
    auto options = read_install_options_arg(args, "start_install", "options");
    if (!options) {
        reply(base::fail(options.error()));
        return;
    }
    if (state_->install_running.exchange(true)) {
        reply(base::fail(std::string(kAlreadyRunning)));
        return;
    }
    const std::optional<InstallOptions>& given = options.value();
    const bool desktop_shortcut = given ? given->desktopShortcut : true;
    // Read and replaced in one hold: a context job finishing in between must
    // not leave install_dir naming another directory than the run's.
    const std::string directory = *state_->install_dir.update(
        [&given](const std::optional<std::string>& held) -> std::optional<std::string> {
            return given ? base::trim_whitespace(given->installDir) : held.value_or("");
        });
    state_->run_record.set(RunRecord{true, std::nullopt, std::nullopt});
    InstallRunRequest request{shell_.events(), state_, directory, desktop_shortcut, environment_};
    try {
        settings_.start_run(std::move(request));
    } catch (const std::exception& error) {
        // No run exists to clear the flag, so clear it here; otherwise every
        // later start_install would be refused and the window could not close.
        state_->run_record.set(RunRecord{});
        state_->install_running.store(false);
        reply(base::fail(base::to_valid_utf8(error.what())));
        return;
    }
    reply(nlohmann::ordered_json(nullptr));
}

void CommandSurface::free_space(const nlohmann::json& args, CommandReply reply) {
    auto path = read_string_arg(args, "free_space", "path");
    if (!path) {
        reply(base::fail(path.error()));
        return;
    }
    const std::optional<std::uint64_t> bytes = setup::free_space(path.value());
    reply(bytes ? nlohmann::ordered_json(*bytes) : nlohmann::ordered_json(nullptr));
}

void CommandSurface::launch_app(CommandReply reply) {
    // Starting an AppImage asks ldconfig for the library cache first, which
    // may take its time: the window keeps being served meanwhile.
    answer_from_worker(
        "launch_app",
        [state = state_, settings = settings_.launch]() -> CommandResult {
            auto started = setup::launch_app(*state, settings);
            // The text names the file, whose bytes need not be UTF-8.
            if (!started)
                return base::fail(base::to_valid_utf8(started.error()));
            return nlohmann::ordered_json(nullptr);
        },
        std::move(reply));
}

void CommandSurface::exit_setup(CommandReply reply) {
    const bool running = state_->install_running.load();
    reply(nlohmann::ordered_json(nullptr));
    if (!running)
        shell_.quit(0);
}

} // namespace setup
