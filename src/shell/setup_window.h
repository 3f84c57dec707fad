#pragma once

#include "embedded_file.h"
#include "launch_mode/launch_mode.h"
#include "shell/main_thread_events.h"
#include "shell/page_bridge.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

struct WindowOptions {
    launch_mode::LaunchMode mode = launch_mode::LaunchMode::Install;
    // The page's files, served under the shell's own scheme.
    std::span<const embedded::File> page;
    // Where the web view keeps its data; empty: nowhere on disk.
    std::filesystem::path data_directory;
    // The directory is removed when the program ends: the web view then keeps
    // its data in memory and only the content blocker goes there, so that no
    // late write of the engine's helper processes outlives the removal.
    bool data_directory_is_temporary = false;
    // Lets a WebDriver session drive the window (automation builds only).
    bool automation = false;
    // The content blocker's rules; empty: the program's own. Tests give
    // others to see the page wait for a blocker that compiles slowly, or
    // never be served when it does not compile.
    std::string_view content_blocker_rules;
    // Asked when something other than the program wants the window closed
    // (the window manager's close, Alt+F4, the page's window.close()); a
    // false answer keeps it open. Unset: always closes.
    std::function<bool()> may_close;
};

// Why the window went away.
enum class WindowEnd {
    Closed,       // closed by the user, the window manager or the program
    Unsafe,       // the page could not be shown safely (its content blocker failed)
    PageCrashing, // the page's web process crashed too often to go on reloading
};

// The one window and its web view, with the bridge between page and shell.
class SetupWindow {
public:
    // Builds and shows the window, then loads the start page; nothing when the
    // web view could not be set up. `on_closed` runs once the window is gone.
    // A crashed web process is answered by loading the page again, until
    // CrashLimit says it keeps crashing.
    static std::unique_ptr<SetupWindow> open(WindowOptions options, CommandHandler commands,
                                             std::shared_ptr<MainThreadEvents> events,
                                             std::function<void(WindowEnd)> on_closed);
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
