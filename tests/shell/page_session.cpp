/*
 * Drives a real shell window from tests by pumping the default GLib main context. spin_until polls
 * a condition between iterations. run_js hands a script to the web view and spins until its
 * callback fills in the answer. PageSession opens a window over a throwaway data directory, using
 * either the given commands or the fixture ones. Callbacks only fire while something spins, so
 * every wait here goes through spin_until.
 */
#include "page_session.h"

#include "fixture_commands.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace fixture_page {
extern const std::span<const embedded::File> page;
}

namespace shell_test {

bool spin_until(const std::function<bool()>& done, int limit_ms) {
    // Monotonic time is in microseconds, so the default 20000 ms becomes 20,000,000. The cast
    // comes before the multiply so a large limit cannot overflow int.
    gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(limit_ms) * 1000;
    while (!done()) {
        if (g_get_monotonic_time() > deadline)
            return false;
        // A non-blocking iteration followed by a 1 ms sleep keeps the loop from spinning the CPU
        // flat out.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

nlohmann::json run_js(WebKitWebView* view, const std::string& body) {
    struct Call {
        bool done = false;
        nlohmann::json result;
    } call;
    // The result is wrapped as {value: ...} so a plain answer can be told from a thrown one.
    // Errors become {error: String(e)} because JSON.stringify turns an Error object into "{}".
    std::string wrapped = "try { return JSON.stringify({value: await (async () => {" + body +
                          "})()}); } catch (e) { return JSON.stringify({thrown: e instanceof Error "
                          "? {error: String(e)} : e}); }";
    webkit_web_view_call_async_javascript_function(
        view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
            auto& call = *static_cast<Call*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(object), result, &error);
            // A failure of the call itself, as opposed to a script that throws, answers {"error":
            // message}.
            if (value == nullptr) {
                call.result = {{"error", error->message}};
                g_error_free(error);
            } else {
                gchar* text = jsc_value_to_string(value);
                // Parsing with exceptions off turns unparsable text into a discarded value instead
                // of throwing.
                nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
                // The value is unwrapped only when present; a {"thrown": ...} object passes
                // through whole.
                call.result =
                    parsed.is_object() && parsed.contains("value") ? parsed["value"] : parsed;
                g_free(text);
                g_object_unref(value);
            }
            call.done = true;
        },
        &call);
    // If no answer arrives within the default limit, the caller gets {"error":"no answer"}.
    if (!spin_until([&] { return call.done; }))
        return {{"error", "no answer"}};
    return call.result;
}

std::span<const embedded::File> fixture_page() {
    return fixture_page::page;
}

PageSession::PageSession(launch_mode::LaunchMode mode, std::span<const embedded::File> page,
                         CommandsFor commands, std::string blocker_rules)
    : blocker_rules_(std::move(blocker_rules)) {
    // The directory is unique per session and removed with everything in it by the destructor.
    gchar* dir = g_dir_make_tmp("shell-test-XXXXXX", nullptr);
    data_dir_ = dir;
    g_free(dir);
    webview_dir_ = data_dir_ / "webview";
    shell::WindowOptions options;
    options.mode = mode;
    options.page = page;
    options.data_directory = webview_dir_;
    options.content_blocker_rules = blocker_rules_;
    // Without a CommandsFor, the fixture commands are used, built with a null first argument.
    shell::CommandHandler handler =
        commands ? commands(services_) : make_fixture_commands(nullptr, services_);
    window_ = shell::SetupWindow::open(std::move(options), std::move(handler),
                                       services_.main_thread_events(),
                                       [this](shell::WindowEnd end) { end_ = end; });
}

PageSession::~PageSession() {
    // The window is closed first, so the web view has let go of its files before the directory is
    // removed.
    window_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(data_dir_, ignored);
}

bool PageSession::wait_ready() {
    if (!window_)
        return false;
    return spin_until([&] {
        return js("return document.body && document.body.dataset.ready") == "module-loaded";
    });
}

} // namespace shell_test
