#include "setup_window.h"

#include "engine/glib_ownership.h"
#include "product.h"
#include "shell/page_origin.h"
#include "shell/page_server.h"
#include "shell/shell_settings.h"

#include <gtk/gtk.h>
#include <type_traits>
#include <utility>
#include <webkit2/webkit2.h>

namespace shell_scripts {
extern const std::span<const embedded::File> scripts;
}

namespace shell {
namespace {

using linux_setup::adopt;
using linux_setup::GObjectPtr;
using linux_setup::retain;

constexpr const char* kMessageChannel = "setupShell";
constexpr GdkRGBA kBackground{16.0 / 255.0, 16.0 / 255.0, 16.0 / 255.0, 1.0};

struct GdkEventFree {
    void operator()(GdkEvent* event) const { gdk_event_free(event); }
};

// The JSON type of command answers; it keeps the members in their order.
using AnswerJson = std::decay_t<decltype(std::declval<setup::CommandResult&>().value())>;

// One answer owed to the page. The page's promise settles when it is given;
// if the command never answers, dropping the reply lets the engine reject it.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    GObjectPtr<JSCContext> context;
    bool answered = false;

    PendingReply(WebKitScriptMessageReply* message_reply, JSCContext* js)
        : reply(webkit_script_message_reply_ref(message_reply)), context(retain(js)) {}
    ~PendingReply() { webkit_script_message_reply_unref(reply); }

    void answer(const AnswerJson& envelope) {
        if (answered)
            return;
        answered = true;
        std::string text = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        GObjectPtr<JSCValue> value = adopt(jsc_value_new_string(context.get(), text.c_str()));
        webkit_script_message_reply_return_value(reply, value.get());
    }
    void resolve(AnswerJson value) {
        AnswerJson envelope = AnswerJson::object();
        envelope["ok"] = true;
        envelope["value"] = std::move(value);
        answer(envelope);
    }
    void reject(const std::string& error) {
        AnswerJson envelope = AnswerJson::object();
        envelope["ok"] = false;
        envelope["error"] = error;
        answer(envelope);
    }
};

std::string delivery_script(const std::vector<PendingEvent>& batch) {
    nlohmann::json list = nlohmann::json::array();
    for (const PendingEvent& event : batch)
        list.push_back({event.name, event.payload});
    return "(() => { const deliver = window.__setupShellDeliver; if (!deliver) return;"
           " for (const [name, payload] of " +
           list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           ") { try { deliver(name, payload); } catch (error) {} } })();";
}

} // namespace

struct SetupWindow::Parts {
    WindowOptions options;
    CommandHandler commands;
    std::shared_ptr<MainThreadEvents> events;
    std::function<void(bool failed)> on_closed;

    GObjectPtr<WebKitWebContext> context;
    GObjectPtr<GCancellable> compiling = adopt(g_cancellable_new());
    bool failed = false;
    GObjectPtr<WebKitUserContentManager> content;
    GtkWidget* window = nullptr; // owned by GTK's list of toplevels
    WebKitWebView* view = nullptr;
    // The press that may turn into a window move, until its release.
    std::unique_ptr<GdkEvent, GdkEventFree> press;
};

namespace {

using Parts = SetupWindow::Parts;

void start_window_move(Parts& parts) {
    if (!parts.press || parts.press->button.button != GDK_BUTTON_PRIMARY)
        return;
    const GdkEventButton& press = parts.press->button;
    gdk_window_begin_move_drag_for_device(
        gtk_widget_get_window(parts.window), gdk_event_get_device(parts.press.get()),
        static_cast<gint>(press.button), static_cast<gint>(press.x_root),
        static_cast<gint>(press.y_root), press.time);
    parts.press.reset();
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* message_reply, gpointer data) {
    Parts& parts = *static_cast<Parts*>(data);
    auto reply = std::make_shared<PendingReply>(message_reply, jsc_value_get_context(message));
    nlohmann::json request;
    if (jsc_value_is_string(message)) {
        gchar* text = jsc_value_to_string(message);
        request = nlohmann::json::parse(text, nullptr, false);
        g_free(text);
    }
    const nlohmann::json* op = request.is_object() ? &request["op"] : nullptr;
    if (op == nullptr || !op->is_string()) {
        reply->reject("malformed message");
        return TRUE;
    }
    if (*op == "invoke") {
        const nlohmann::json& command = request["command"];
        if (!command.is_string()) {
            reply->reject("malformed message");
            return TRUE;
        }
        nlohmann::json args = request.contains("args") ? request["args"] : nlohmann::json::object();
        parts.commands(command.get<std::string>(), args, [reply](setup::CommandResult result) {
            if (result.ok())
                reply->resolve(std::move(result).value());
            else
                reply->reject(result.error());
        });
    } else if (*op == "minimize") {
        gtk_window_iconify(GTK_WINDOW(parts.window));
        reply->resolve(nullptr);
    } else if (*op == "startDragging") {
        start_window_move(parts);
        reply->resolve(nullptr);
    } else {
        reply->reject("unknown operation");
    }
    return TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    Parts& parts = *static_cast<Parts*>(data);
    if (event->type == GDK_BUTTON_PRESS)
        parts.press.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
    static_cast<Parts*>(data)->press.reset();
    return FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri != nullptr && may_navigate_to(uri))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    default:
        return FALSE;
    }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

void on_view_close(WebKitWebView*, gpointer data) {
    Parts& parts = *static_cast<Parts*>(data);
    if (parts.window != nullptr)
        gtk_widget_destroy(parts.window);
}

void on_window_destroy(GtkWidget*, gpointer data) {
    Parts& parts = *static_cast<Parts*>(data);
    parts.events->detach();
    parts.window = nullptr;
    parts.view = nullptr;
    if (parts.on_closed)
        parts.on_closed(parts.failed);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Parts*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, product::kAutomationName);
    webkit_application_info_set_version(info, product::kSetupVersionMajor,
                                        product::kSetupVersionMinor, product::kSetupVersionPatch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

void on_content_blocker_compiled(GObject* store, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    WebKitUserContentFilter* blocker = webkit_user_content_filter_store_save_finish(
        WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
    if (blocker == nullptr) {
        bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_error_free(error);
        if (cancelled) // the window is gone already
            return;
        // Without the blocker the page must not run at all.
        Parts& parts = *static_cast<Parts*>(data);
        parts.failed = true;
        if (parts.window != nullptr)
            gtk_widget_destroy(parts.window);
        return;
    }
    Parts& parts = *static_cast<Parts*>(data);
    webkit_user_content_manager_add_filter(parts.content.get(), blocker);
    webkit_user_content_filter_unref(blocker);
    webkit_web_view_load_uri(parts.view, std::string(kStartUri).c_str());
}

// Compiles the content blocker that keeps every other origin out, then loads
// the start page; the engine compiles asynchronously.
void load_page_behind_content_blocker(Parts& parts) {
    GObjectPtr<WebKitUserContentFilterStore> store = adopt(
        webkit_user_content_filter_store_new((parts.options.data_directory / "filters").c_str()));
    std::string_view rules = content_blocker_rules();
    GBytes* source = g_bytes_new(rules.data(), rules.size());
    webkit_user_content_filter_store_save(store.get(), "page-origin-only", source,
                                          parts.compiling.get(), on_content_blocker_compiled,
                                          &parts);
    g_bytes_unref(source);
}

GObjectPtr<WebKitUserContentManager> make_content_manager() {
    GObjectPtr<WebKitUserContentManager> content = adopt(webkit_user_content_manager_new());
    const embedded::File* bridge = embedded::find(shell_scripts::scripts, "bridge.js");
    if (bridge == nullptr)
        return nullptr;
    std::string source = embedded::contents(*bridge);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content.get(), kMessageChannel, nullptr))
        return nullptr;
    return content;
}

void on_window_realize(GtkWidget* window, gpointer) {
    // The X server fills the window with this before the toolkit draws
    // anything, so not even the very first frame is undefined.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gtk_widget_get_window(window), &kBackground);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void paint_window_background(GtkWidget* window) {
    g_signal_connect(window, "realize", G_CALLBACK(on_window_realize), nullptr);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #101010; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

} // namespace

std::unique_ptr<SetupWindow> SetupWindow::open(WindowOptions options, CommandHandler commands,
                                               std::shared_ptr<MainThreadEvents> events,
                                               std::function<void(bool failed)> on_closed) {
    auto parts = std::make_unique<Parts>();
    parts->options = std::move(options);
    parts->commands = std::move(commands);
    parts->events = std::move(events);
    parts->on_closed = std::move(on_closed);
    const std::filesystem::path& data_dir = parts->options.data_directory;

    GObjectPtr<WebKitWebsiteDataManager> data =
        adopt(webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                              "base-cache-directory", data_dir.c_str(), nullptr));
    parts->context = adopt(webkit_web_context_new_with_website_data_manager(data.get()));
    serve_page(parts->context.get(), parts->options.page);
    if (parts->options.automation) {
        webkit_web_context_set_automation_allowed(parts->context.get(), TRUE);
        g_signal_connect(parts->context.get(), "automation-started",
                         G_CALLBACK(on_automation_started), parts.get());
    }

    parts->content = make_content_manager();
    if (!parts->content)
        return nullptr;
    g_signal_connect(parts->content.get(), "script-message-with-reply-received::setupShell",
                     G_CALLBACK(on_script_message), parts.get());

    GObjectPtr<WebKitSettings> settings = adopt(webkit_settings_new());
    apply_engine_settings(settings.get(), parts->options.automation);

    parts->view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", parts->context.get(), "user-content-manager",
        parts->content.get(), "settings", settings.get(), "is-controlled-by-automation",
        parts->options.automation ? TRUE : FALSE, nullptr));
    webkit_web_view_set_background_color(parts->view, &kBackground);
    g_signal_connect(parts->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(parts->view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(parts->view, "close", G_CALLBACK(on_view_close), parts.get());
    g_signal_connect(parts->view, "button-press-event", G_CALLBACK(on_button_press), parts.get());
    g_signal_connect(parts->view, "button-release-event", G_CALLBACK(on_button_release),
                     parts.get());

    bool update = parts->options.mode == launch_mode::LaunchMode::Update;
    int width = update ? 540 : 880;
    int height = update ? 360 : 560;
    parts->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(parts->window);
    paint_window_background(parts->window);
    gtk_window_set_title(window, product::kSetupTitle);
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_keep_above(window, update ? TRUE : FALSE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_default_size(window, width, height);
    // A window that cannot be resized takes the size its content asks for.
    gtk_widget_set_size_request(GTK_WIDGET(parts->view), width, height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(parts->view));
    g_signal_connect(parts->window, "destroy", G_CALLBACK(on_window_destroy), parts.get());

    WebKitWebView* view = parts->view;
    parts->events->attach([view](const std::vector<PendingEvent>& batch) {
        std::string script = delivery_script(batch);
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    });

    load_page_behind_content_blocker(*parts);
    gtk_widget_show_all(parts->window);
    gtk_window_present(window);
    return std::unique_ptr<SetupWindow>(new SetupWindow(std::move(parts)));
}

SetupWindow::SetupWindow(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

SetupWindow::~SetupWindow() {
    g_cancellable_cancel(parts_->compiling.get());
    if (parts_->window != nullptr) {
        parts_->on_closed = nullptr;
        gtk_widget_destroy(parts_->window);
    }
    parts_->events->detach();
}

GtkWindow* SetupWindow::window() const {
    return GTK_WINDOW(parts_->window);
}

WebKitWebView* SetupWindow::web_view() const {
    return parts_->view;
}

} // namespace shell
