#include "run_setup.h"

#include "commands/setup_state.h"
#include "launch_mode/launch_mode.h"
#include "main/orderly_exit.h"
#include "main/startup_environment.h"
#include "product.h"
#include "shell/gtk_shell_services.h"
#include "shell/setup_window.h"
#include "shell/webview_paths.h"

#include <cstdlib>
#include <gtk/gtk.h>
#include <string_view>
#include <webkit2/webkit2.h>

namespace setup_main {
namespace {

constexpr int kRefused = 1;

// Automation is only ever possible in a build made for it, and then only
// when the WebDriver server asks for it by starting the program with this word.
bool automation_requested(int argc, char** argv) {
#ifdef SETUP_AUTOMATION
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation")
            return true;
    }
#else
    (void)argc;
    (void)argv;
#endif
    return false;
}

// Shows the window until the main loop ends; answers the exit status. The
// web view's data directory outlives the window, and a private one is gone
// when this returns.
int run_window(launch_mode::LaunchMode mode, std::span<const embedded::File> page, bool automation,
               const std::shared_ptr<setup::SetupState>& state, shell::CommandHandler commands,
               shell::GtkShellServices& services, OrderlyExit& orderly_exit) {
    shell::WebviewDataDirectory data_directory =
        shell::WebviewDataDirectory::choose(std::getenv("TMPDIR"));
    shell::WindowOptions options;
    options.mode = mode;
    options.page = page;
    options.data_directory = data_directory.path();
    options.data_directory_is_temporary = data_directory.is_private();
    options.automation = automation;
    // Closing the window is refused while a run goes on, as exit_setup is.
    options.may_close = [state] { return !state->install_running.load(); };
    auto on_closed = [&orderly_exit](shell::WindowEnd end) {
        switch (end) {
        case shell::WindowEnd::Closed:
            orderly_exit.request(0);
            return;
        case shell::WindowEnd::Unsafe:
            // A page that could not be shown safely counts as an application
            // that could not be built.
            write_refusal();
            orderly_exit.request(kRefused);
            return;
        case shell::WindowEnd::PageCrashing:
            write_page_crash_message();
            orderly_exit.request(kRefused);
            return;
        }
    };
    auto window = shell::SetupWindow::open(std::move(options), std::move(commands),
                                           services.main_thread_events(), on_closed);
    if (!window) {
        write_refusal();
        return kRefused;
    }
    return services.run();
}

} // namespace

int run_setup(int argc, char** argv, std::span<const embedded::File> page,
              const CommandFactory& make_commands) {
    launch_mode::LaunchRequest request =
        launch_mode::parse_launch_request(launch_mode::argument_text(argc, argv));

    prepare_webview_environment();
    drop_tls_key_log();
    bool automation = automation_requested(argc, argv);
    if (!automation)
        close_remote_inspector();

    if (request.silent) {
        write_refusal();
        return kRefused;
    }
    if (webkit_get_major_version() == 0) {
        write_refusal();
        return kRefused;
    }

    // The desktop knows the program by its identifier (the window class on
    // X11, the application id on Wayland).
    g_set_prgname(product::kSetupApplicationId);
    g_set_application_name(product::kSetupName);
    if (!gtk_init_check(nullptr, nullptr)) {
        write_refusal();
        return kRefused;
    }

    shell::GtkShellServices services;
    auto state = std::make_shared<setup::SetupState>();
    state->update_mode = request.mode == launch_mode::LaunchMode::Update;
    shell::CommandHandler commands = make_commands(state, services);
    if (!commands) {
        write_refusal();
        return kRefused;
    }

    // Whatever ends the program goes through here, so that a run in
    // progress cleans up first.
    OrderlyExit orderly_exit(state, [&services](int status) { services.quit(status); });
    TerminationSignals signals([&orderly_exit](int signal) { orderly_exit.request(128 + signal); });

    int status = run_window(request.mode, page, automation, state, std::move(commands), services,
                            orderly_exit);
    if (signals.received() != 0)
        die_of(signals.received());
    // A run that would not stop in time must not meet the process's exit
    // handlers halfway through its work.
    if (state->install_running.load())
        std::_Exit(status);
    return status;
}

} // namespace setup_main
