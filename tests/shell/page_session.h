#pragma once

#include "shell/gtk_shell_services.h"
#include "shell/setup_window.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace shell_test {

// Runs the main loop until `done` holds, or gives up after `limit_ms`.
bool spin_until(const std::function<bool()>& done, int limit_ms = 20000);

// Runs `body` as the body of an async function in the page's main frame and
// answers its result as JSON; a thrown value comes back as {"thrown": value}.
nlohmann::json run_js(WebKitWebView* view, const std::string& body);

// Builds the commands a session's page talks to.
using CommandsFor = std::function<shell::CommandHandler(setup::ShellServices&)>;

// The test page's files.
std::span<const embedded::File> fixture_page();

// One window with a page (the test page by default) and its commands (the
// test commands by default), in a data directory of its own; the content
// blocker's rules are the program's own unless given.
class PageSession {
public:
    explicit PageSession(launch_mode::LaunchMode mode = launch_mode::LaunchMode::Install,
                         std::span<const embedded::File> page = fixture_page(),
                         CommandsFor commands = nullptr, std::string blocker_rules = {});
    ~PageSession();

    WebKitWebView* view() const { return window_->web_view(); }
    // Where the web view keeps its data.
    const std::filesystem::path& webview_dir() const { return webview_dir_; }
    // Why the window went away; nothing while it is open.
    std::optional<shell::WindowEnd> end() const { return end_; }
    // Waits until the test page's module has run.
    bool wait_ready();
    nlohmann::json js(const std::string& body) { return run_js(view(), body); }

private:
    std::filesystem::path data_dir_;
    std::filesystem::path webview_dir_;
    std::string blocker_rules_;
    std::optional<shell::WindowEnd> end_;
    shell::GtkShellServices services_;
    std::unique_ptr<shell::SetupWindow> window_;
};

} // namespace shell_test
