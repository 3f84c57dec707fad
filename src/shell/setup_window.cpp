#include "setup_window.h"

#include "base/glib_ownership.h"
#include "product.h"
#include "shell/crash_limit.h"
#include "shell/page_origin.h"
#include "shell/page_server.h"
#include "shell/page_zoom.h"
#include "shell/shell_settings.h"

#include <gtk/gtk.h>
#include <string>
#include <utility>
#include <webkit2/webkit2.h>

namespace shell {
namespace {

using base::adopt;
using base::GBytesPtr;
using base::GErrorPtr;
using base::GObjectPtr;
using base::OwnedBy;

constexpr GdkRGBA kBackground{16.0 / 255.0, 16.0 / 255.0, 16.0 / 255.0, 1.0};

} // namespace

struct SetupWindow::Parts {
    WindowOptions options;
    std::shared_ptr<MainThreadEvents> events;
    std::function<void(WindowEnd)> on_closed;

    std::unique_ptr<PageBridge> bridge;
    GObjectPtr<WebKitWebContext> context;
    // Owned by the context; opened once the content blocker is in place.
    PageServer* page = nullptr;
    GObjectPtr<GCancellable> compiling = adopt(g_cancellable_new());
    WindowEnd end = WindowEnd::Closed;
    CrashLimit crashes;
    // A close asked for from inside the web view's own signal, done from the
    // main loop once the view has returned.
    guint pending_close = 0;
    GtkWidget* window = nullptr; // owned by GTK's list of toplevels
    WebKitWebView* view = nullptr;
    // The press that may turn into a window move, until its release.
    OwnedBy<GdkEvent, gdk_event_free> press;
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

void close_window(Parts& parts, WindowEnd end) {
    parts.end = end;
    if (parts.window != nullptr)
        gtk_widget_destroy(parts.window);
}

bool may_close(const Parts& parts) {
    return !parts.options.may_close || parts.options.may_close();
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
    if (may_close(parts))
        close_window(parts, WindowEnd::Closed);
}

// The window manager's close (its button, Alt+F4): refused while the program
// says no, as the page's own close button is.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    return may_close(*static_cast<Parts*>(data)) ? FALSE : TRUE;
}

gboolean close_pending(gpointer data) {
    Parts& parts = *static_cast<Parts*>(data);
    parts.pending_close = 0;
    close_window(parts, parts.end);
    return G_SOURCE_REMOVE;
}

// A web process that ended abnormally leaves an empty window behind; a fresh
// page asks the native side where things stand and carries on from there.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                               gpointer data) {
    Parts& parts = *static_cast<Parts*>(data);
    if (parts.crashes.record(CrashLimit::Clock::now())) {
        // Destroying the view inside its own signal would pull it away from
        // under the engine.
        parts.end = WindowEnd::PageCrashing;
        if (parts.pending_close == 0)
            parts.pending_close = g_idle_add(close_pending, &parts);
        return;
    }
    webkit_web_view_load_uri(view, std::string(kStartUri).c_str());
}

void on_window_destroy(GtkWidget*, gpointer data) {
    Parts& parts = *static_cast<Parts*>(data);
    parts.events->detach();
    parts.window = nullptr;
    parts.view = nullptr;
    if (parts.on_closed)
        parts.on_closed(parts.end);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Parts*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    OwnedBy<WebKitApplicationInfo, webkit_application_info_unref> info(
        webkit_application_info_new());
    webkit_application_info_set_name(info.get(), product::kAutomationName);
    webkit_application_info_set_version(info.get(), product::kSetupVersionMajor,
                                        product::kSetupVersionMinor, product::kSetupVersionPatch);
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

void on_content_blocker_compiled(GObject* store, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    OwnedBy<WebKitUserContentFilter, webkit_user_content_filter_unref> blocker(
        webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store),
                                                     result, &error));
    GErrorPtr failure(error);
    if (!blocker) {
        if (g_error_matches(failure.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
            return; // the window is gone already
        // Without the blocker the page must not run at all.
        Parts& parts = *static_cast<Parts*>(data);
        parts.page->refuse();
        close_window(parts, WindowEnd::Unsafe);
        return;
    }
    Parts& parts = *static_cast<Parts*>(data);
    // The engine hands the blocker to the page's web process ahead of the
    // files answered below, over the same channel, so it is in force before
    // the page's document arrives.
    webkit_user_content_manager_add_filter(parts.bridge->content_manager(), blocker.get());
    parts.page->open();
}

// Compiles the content blocker that keeps every other origin out, and asks
// for the start page at once: the engine compiles on a thread of its own
// while it starts the page's web process, and the page's files wait for the
// blocker (PageServer).
void load_page_behind_content_blocker(Parts& parts) {
    GObjectPtr<WebKitUserContentFilterStore> store = adopt(
        webkit_user_content_filter_store_new((parts.options.data_directory / "filters").c_str()));
    std::string_view rules = parts.options.content_blocker_rules.empty()
                                 ? content_blocker_rules()
                                 : parts.options.content_blocker_rules;
    GBytesPtr source(g_bytes_new(rules.data(), rules.size()));
    webkit_user_content_filter_store_save(store.get(), "page-origin-only", source.get(),
                                          parts.compiling.get(), on_content_blocker_compiled,
                                          &parts);
    webkit_web_view_load_uri(parts.view, std::string(kStartUri).c_str());
}

GObjectPtr<WebKitWebsiteDataManager> make_data_manager(const WindowOptions& options) {
    const std::filesystem::path& directory = options.data_directory;
    if (directory.empty() || options.data_directory_is_temporary)
        return adopt(webkit_website_data_manager_new_ephemeral());
    return adopt(webkit_website_data_manager_new("base-data-directory", directory.c_str(),
                                                 "base-cache-directory", directory.c_str(),
                                                 nullptr));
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
    GObjectPtr<GtkCssProvider> css = adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(), "window { background-color: #101010; }", -1,
                                    nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

} // namespace

std::unique_ptr<SetupWindow> SetupWindow::open(WindowOptions options, CommandHandler commands,
                                               std::shared_ptr<MainThreadEvents> events,
                                               std::function<void(WindowEnd)> on_closed) {
    auto parts = std::make_unique<Parts>();
    parts->options = std::move(options);
    parts->events = std::move(events);
    parts->on_closed = std::move(on_closed);

    Parts* self = parts.get();
    parts->bridge = PageBridge::create(BridgeTargets{
        std::move(commands),
        [self] {
            if (self->window != nullptr)
                gtk_window_iconify(GTK_WINDOW(self->window));
        },
        [self] { start_window_move(*self); },
    });
    if (!parts->bridge)
        return nullptr;

    GObjectPtr<WebKitWebsiteDataManager> data = make_data_manager(parts->options);
    parts->context = adopt(webkit_web_context_new_with_website_data_manager(data.get()));
    parts->page = &PageServer::serve(parts->context.get(), parts->options.page);
    if (parts->options.automation) {
        webkit_web_context_set_automation_allowed(parts->context.get(), TRUE);
        g_signal_connect(parts->context.get(), "automation-started",
                         G_CALLBACK(on_automation_started), self);
    }

    GObjectPtr<WebKitSettings> settings = adopt(webkit_settings_new());
    apply_engine_settings(settings.get(), parts->options.automation);

    parts->view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", parts->context.get(), "user-content-manager",
        parts->bridge->content_manager(), "settings", settings.get(), "is-controlled-by-automation",
        parts->options.automation ? TRUE : FALSE, nullptr));
    webkit_web_view_set_background_color(parts->view, &kBackground);
    hold_page_zoom(parts->view);
    g_signal_connect(parts->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(parts->view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(parts->view, "close", G_CALLBACK(on_view_close), self);
    g_signal_connect(parts->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     self);
    g_signal_connect(parts->view, "button-press-event", G_CALLBACK(on_button_press), self);
    g_signal_connect(parts->view, "button-release-event", G_CALLBACK(on_button_release), self);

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
    g_signal_connect(parts->window, "delete-event", G_CALLBACK(on_delete_event), self);
    g_signal_connect(parts->window, "destroy", G_CALLBACK(on_window_destroy), self);

    parts->events->attach([self](const std::vector<PendingEvent>& batch) {
        if (self->view != nullptr)
            PageBridge::deliver(self->view, batch);
    });

    load_page_behind_content_blocker(*parts);
    gtk_widget_show_all(parts->window);
    gtk_window_present(window);
    return std::unique_ptr<SetupWindow>(new SetupWindow(std::move(parts)));
}

SetupWindow::SetupWindow(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

SetupWindow::~SetupWindow() {
    g_cancellable_cancel(parts_->compiling.get());
    // Requests still waiting hold on to the engine's objects.
    parts_->page->refuse();
    if (parts_->pending_close != 0)
        g_source_remove(parts_->pending_close);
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
