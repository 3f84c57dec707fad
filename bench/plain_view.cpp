// The yardstick for the page-cost benchmark: the most ordinary WebKitGTK
// window that can show the page. One undecorated 880x560 window, centred,
// with the engine's default context, settings and data manager, loading the
// URL it is given. Its window (the X window, the theme's background) and its
// view are filled with the page's own dark background before the first
// paint, as the setup program's are, so that a watcher of the screen sees the
// same "still dark" picture in both until the page itself draws.
//
//   plain_view URL
#include <cstdio>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr GdkRGBA kBackground{16.0 / 255.0, 16.0 / 255.0, 16.0 / 255.0, 1.0};

void on_realize(GtkWidget* window, gpointer) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gtk_widget_get_window(window), &kBackground);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void paint_dark(GtkWidget* window) {
    g_signal_connect(window, "realize", G_CALLBACK(on_realize), nullptr);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #101010; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: plain_view URL\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    paint_dark(window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);

    GtkWidget* view = webkit_web_view_new();
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &kBackground);
    gtk_widget_set_size_request(view, 880, 560);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
