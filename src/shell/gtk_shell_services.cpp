#include "gtk_shell_services.h"

#include "base/glib_ownership.h"
#include "base/path_walk.h"

#include <gtk/gtk.h>

namespace shell {
namespace {

using base::adopt;
using base::GCharPtr;
using base::GObjectPtr;

using FolderDone = std::function<void(std::optional<std::string>)>;

void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<FolderDone> done(static_cast<FolderDone*>(data));
    // The dialog held itself alive until now.
    GObjectPtr<GtkNativeDialog> owned = adopt(dialog);
    std::optional<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        // Only a local path is an answer; other locations count as nothing.
        // The name goes on as its bytes: the command refuses one that is not
        // UTF-8 rather than installing into a repaired, different name.
        GCharPtr filename(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
        if (filename)
            chosen = std::string(filename.get());
    }
    g_signal_handlers_disconnect_by_data(dialog, data);
    owned.reset();
    (*done)(std::move(chosen));
}

} // namespace

GtkShellServices::GtkShellServices() : events_(std::make_shared<MainThreadEvents>()) {}

void GtkShellServices::choose_folder(std::optional<std::string> start_folder,
                                     std::function<void(std::optional<std::string>)> done) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    if (start_folder) {
        if (auto folder = base::nearest_existing_directory(*start_folder))
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder->c_str());
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response),
                     new FolderDone(std::move(done)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkShellServices::quit(int status) {
    exit_status_ = status;
    quit_requested_ = true;
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

std::shared_ptr<setup::EventSink> GtkShellServices::events() {
    return events_;
}

int GtkShellServices::run() {
    if (!quit_requested_)
        gtk_main();
    events_->detach();
    return exit_status_;
}

} // namespace shell
