// The folder dialog of the shell's services, shown for real and answered
// through its own dialog window.
#include "page_session.h"
#include "shell/gtk_shell_services.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace {

// The file chooser dialog on screen, once it is there.
GtkWidget* shown_chooser() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        GtkWidget* window = GTK_WIDGET(item->data);
        if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_visible(window))
            found = window;
    }
    g_list_free(windows);
    return found;
}

class FolderDialogTest : public testing::Test {
protected:
    void SetUp() override {
        root =
            std::filesystem::temp_directory_path() / ("folder-dialog-" + std::to_string(getpid()));
        std::filesystem::create_directories(root / "existing");
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    // Opens the dialog at `start` and answers it with `response` once shown.
    std::optional<std::string> choose(std::optional<std::string> start, int response,
                                      std::string* shown_folder,
                                      const std::string& chosen_name = "existing") {
        bool answered = false;
        std::optional<std::string> answer;
        services.choose_folder(std::move(start), [&](std::optional<std::string> folder) {
            answer = std::move(folder);
            answered = true;
        });
        GtkWidget* dialog = nullptr;
        EXPECT_TRUE(shell_test::spin_until([&] { return (dialog = shown_chooser()) != nullptr; }));
        if (dialog == nullptr)
            return std::nullopt;
        auto current_folder = [&] {
            gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
            std::string text = folder != nullptr ? folder : "";
            g_free(folder);
            return text;
        };
        // The dialog reads its folder in the background.
        shell_test::spin_until([&] { return !current_folder().empty(); });
        *shown_folder = current_folder();
        if (response == GTK_RESPONSE_ACCEPT) {
            // A folder dialog answers the folder it is in.
            std::string target = (root / chosen_name).string();
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), target.c_str());
            shell_test::spin_until([&] { return current_folder() == target; });
        }
        gtk_dialog_response(GTK_DIALOG(dialog), response);
        EXPECT_TRUE(shell_test::spin_until([&] { return answered; }));
        return answer;
    }

    std::filesystem::path root;
    shell::GtkShellServices services;
};

TEST_F(FolderDialogTest, OpensInTheNearestExistingFolderAndAnswersNothingOnCancel) {
    std::string shown;
    auto answer = choose((root / "existing/not/yet").string(), GTK_RESPONSE_CANCEL, &shown);
    EXPECT_EQ(answer, std::nullopt);
    EXPECT_EQ(shown, (root / "existing").string());
}

TEST_F(FolderDialogTest, AnswersTheChosenFolder) {
    std::string shown;
    auto answer = choose(root.string(), GTK_RESPONSE_ACCEPT, &shown);
    EXPECT_EQ(shown, root.string());
    EXPECT_EQ(answer, (root / "existing").string());
}

// A folder name in another encoding reaches the command as its own bytes, so
// that the command can refuse it instead of using a repaired, different name.
TEST_F(FolderDialogTest, AnswersAFolderNameThatIsNotUtf8AsItsBytes) {
    const std::string latin1_name = "caf\xe9";
    std::filesystem::create_directories(root / latin1_name);
    std::string shown;
    auto answer = choose(root.string(), GTK_RESPONSE_ACCEPT, &shown, latin1_name);
    EXPECT_EQ(answer, (root / latin1_name).string());
}

} // namespace
