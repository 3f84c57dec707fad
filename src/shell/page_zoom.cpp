#include "page_zoom.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace shell {
namespace {

// The resolution at which the engine leaves the page at its own size.
constexpr double kPlainResolution = 96.0;

void apply_zoom(GdkScreen* screen, WebKitWebView* view) {
    double resolution = gdk_screen_get_resolution(screen);
    // An unknown resolution (-1) leaves the engine's zoom alone.
    double zoom = resolution > 0 ? kPlainResolution / resolution : 1.0;
    webkit_web_view_set_zoom_level(view, zoom);
}

void on_resolution_changed(GdkScreen* screen, GParamSpec*, gpointer view) {
    apply_zoom(screen, WEBKIT_WEB_VIEW(view));
}

} // namespace

void hold_page_zoom(WebKitWebView* view) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(view));
    apply_zoom(screen, view);
    // The screen outlives the view; the handler goes with the view.
    g_signal_connect_object(screen, "notify::resolution", G_CALLBACK(on_resolution_changed), view,
                            static_cast<GConnectFlags>(0));
}

} // namespace shell
