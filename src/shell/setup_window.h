#pragma once

#include "commands/shell_services.h"
#include "embedded_file.h"
#include "launch_mode/launch_mode.h"
#include "shell/main_thread_events.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

// Serves one command call from the page; `reply` is called once, on the main thread.
using CommandHandler = std::function<void(const std::string& command, const nlohmann::json& args,
                                          setup::CommandReply)>;

struct WindowOptions {
    launch_mode::LaunchMode mode = launch_mode::LaunchMode::Install;
    // The page's files, served under the shell's own scheme.
    std::span<const embedded::File> page;
    std::filesystem::path data_directory;
    // Lets a WebDriver session drive the window (automation builds only).
    bool automation = false;
};

// The one window and its web view, with the bridge between page and shell.
class SetupWindow {
public:
    // Builds and shows the window, then loads the start page; nothing when the
    // web view could not be set up. `on_closed` runs once the window is gone,
    // told whether it went because the page could not be shown safely.
    static std::unique_ptr<SetupWindow> open(WindowOptions options, CommandHandler commands,
                                             std::shared_ptr<MainThreadEvents> events,
                                             std::function<void(bool failed)> on_closed);
    ~SetupWindow();
    SetupWindow(const SetupWindow&) = delete;
    SetupWindow& operator=(const SetupWindow&) = delete;

    GtkWindow* window() const;
    WebKitWebView* web_view() const;

    struct Parts;

private:
    explicit SetupWindow(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

} // namespace shell
