#include "run_setup.h"

#include "commands/setup_state.h"
#include "launch_mode/launch_mode.h"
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

} // namespace

int run_setup(int argc, char** argv, std::span<const embedded::File> page,
              const CommandFactory& make_commands) {
    launch_mode::LaunchRequest request =
        launch_mode::parse_launch_request(launch_mode::argument_text(argc, argv));

    prepare_webview_environment();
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

    shell::WindowOptions options;
    options.mode = request.mode;
    options.page = page;
    options.data_directory = shell::webview_data_directory(std::getenv("TMPDIR"));
    options.automation = automation;
    // The window closes with its page's end; a page that could not be shown
    // safely counts as an application that could not be built.
    auto on_closed = [&services](bool failed) {
        if (failed)
            write_refusal();
        services.quit(failed ? kRefused : 0);
    };
    auto window = shell::SetupWindow::open(std::move(options), std::move(commands),
                                           services.main_thread_events(), on_closed);
    if (!window) {
        write_refusal();
        return kRefused;
    }
    return services.run();
}

} // namespace setup_main
