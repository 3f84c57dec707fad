#include "desktop_sandbox.h"
#include "engine/desktop/desktop_integration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace linux_setup;
using desktop_test::DesktopSandbox;

namespace {

// The Exec target need not exist, because the entry is only written out and compared.
const std::string kEntry = "[Desktop Entry]\nType=Application\nName=NimboCrest\n"
                           "Exec=\"/opt/QuilDrift.AppImage\" %U\n";

std::vector<std::string> trust_call(const std::filesystem::path& shortcut) {
    return {"set", shortcut.string(), "metadata::trusted", "true"};
}

} // namespace

// Where the shortcut goes, asked of the real xdg-user-dir through the user's
// own user-dirs.dirs, or of a stand-in where the real one cannot say it.
TEST(CreateDesktopShortcut, DesktopDirectoryChoice) {
    struct Case {
        const char* name;
        std::optional<std::string> user_dirs; // for the real xdg-user-dir
        std::optional<std::string> stand_in;  // replaces it ("" removes it from PATH)
        std::vector<std::string> existing;    // directories in HOME
        std::optional<std::string> expected;  // directory in HOME that gets the shortcut
    };
    // Together the cases give the rule. A configured directory that exists wins. If the tool's
    // answer is HOME itself, a directory that does not exist, empty output or a failure, or if the
    // tool is missing, the shortcut goes to HOME/Desktop. With no Desktop directory, nothing is
    // written.
    const Case cases[] = {
        {"configured directory",
         "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
         {},
         {"Schreibtisch", "Desktop"},
         "Schreibtisch"},
        {"nothing configured", {}, {}, {"Desktop"}, "Desktop"},
        {"home itself with trailing slash",
         "XDG_DESKTOP_DIR=\"$HOME/\"\n",
         {},
         {"Desktop"},
         "Desktop"},
        {"home itself, no Desktop", "XDG_DESKTOP_DIR=\"$HOME/\"\n", {}, {}, {}},
        {"home itself with doubled slashes", {}, "echo \"$HOME//\"", {"Desktop"}, "Desktop"},
        {"configured directory missing",
         "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n",
         {},
         {"Desktop"},
         "Desktop"},
        {"configured directory and Desktop missing",
         "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n",
         {},
         {},
         {}},
        {"tool prints nothing", {}, "true", {"Desktop"}, "Desktop"},
        {"tool fails",
         {},
         "echo \"$HOME/Schreibtisch\"; exit 1",
         {"Schreibtisch", "Desktop"},
         "Desktop"},
        {"tool missing", {}, "", {"Desktop"}, "Desktop"},
        {"tool missing, no Desktop", {}, "", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopSandbox sandbox;
        if (c.user_dirs)
            sandbox.configure_user_dirs(*c.user_dirs);
        // PATH then holds only the sandbox's bin, where gio is the only program, so xdg-user-dir
        // is not found at all.
        if (c.stand_in && c.stand_in->empty())
            sandbox.env().set("PATH", sandbox.bin().string());
        else if (c.stand_in)
            sandbox.stand_in("xdg-user-dir", *c.stand_in);
        for (const std::string& name : c.existing)
            std::filesystem::create_directories(sandbox.home() / name);

        // Nothing is returned, so only the files and the recorded gio call tell what happened.
        create_desktop_shortcut(kEntry);

        for (const char* name : {"Desktop", "Schreibtisch", "Bureau"}) {
            std::filesystem::path shortcut = sandbox.home() / name / "quil-drift.desktop";
            // An empty expected compares unequal to every name, so in those cases no directory
            // should get the shortcut.
            bool wanted = c.expected == name;
            EXPECT_EQ(DesktopSandbox::read(shortcut),
                      wanted ? std::optional<std::string>(kEntry) : std::nullopt)
                << name;
            if (wanted) {
                EXPECT_EQ(DesktopSandbox::mode(shortcut), 0755u);
                EXPECT_EQ(sandbox.recorded("gio"), trust_call(shortcut));
            }
        }
        // Never in the home directory itself, and no directory is made.
        EXPECT_FALSE(std::filesystem::exists(sandbox.home() / "quil-drift.desktop"));
        // Bureau is configured in two cases but never made, so the tool's answer counts only when
        // that directory exists.
        EXPECT_FALSE(std::filesystem::exists(sandbox.home() / "Bureau"));
        if (!c.expected) {
            EXPECT_FALSE(std::filesystem::exists(sandbox.home() / "Desktop"));
            // Without a desktop directory gio is never run.
            EXPECT_EQ(sandbox.recorded("gio"), std::nullopt);
        }
    }
}

TEST(CreateDesktopShortcut, ReplacesAnExistingShortcut) {
    DesktopSandbox sandbox;
    // Old text that is longer, at mode 0600, checks that the new text replaces it whole and that
    // the mode is reset.
    std::filesystem::path shortcut =
        sandbox.dir().write("home/Desktop/quil-drift.desktop", "an older and longer entry", 0600);

    create_desktop_shortcut(kEntry);

    EXPECT_EQ(DesktopSandbox::read(shortcut), kEntry);
    EXPECT_EQ(DesktopSandbox::mode(shortcut), 0755u);
    EXPECT_EQ(sandbox.recorded("gio"), trust_call(shortcut));
}

TEST(CreateDesktopShortcut, FailuresStaySilent) {
    DesktopSandbox sandbox;
    // A directory where the shortcut belongs: nothing is written or marked.
    std::filesystem::create_directories(sandbox.home() / "Desktop/quil-drift.desktop");
    create_desktop_shortcut(kEntry);
    EXPECT_TRUE(std::filesystem::is_directory(sandbox.home() / "Desktop/quil-drift.desktop"));
    EXPECT_EQ(sandbox.recorded("gio"), std::nullopt);

    // A failing gio does not matter either.
    std::filesystem::remove(sandbox.home() / "Desktop/quil-drift.desktop");
    // gio now exits with status 1, yet the shortcut written before that call stays.
    sandbox.stand_in("gio", "exit 1");
    create_desktop_shortcut(kEntry);
    EXPECT_EQ(DesktopSandbox::read(sandbox.home() / "Desktop/quil-drift.desktop"), kEntry);
}

TEST(CreateSystemDesktopShortcut, PicksThePackagesOwnEntry) {
    // CR LF line ends show that the matching entry is copied byte for byte.
    const std::string crlf_entry =
        "[Desktop Entry]\r\nName=NimboCrest\r\nExec=/usr/bin/quil-drift %U\r\nType=Application\r\n";
    struct File {
        std::string name, content;
    };
    struct Case {
        const char* name;
        std::vector<File> files;
        std::optional<std::string> expected;
    };
    // Only a line that begins with Exec= and contains quil-drift counts; Name, Comment, TryExec,
    // X-Exec, an indented Exec= and an Exec= naming another program do not. The name must end in
    // lower-case .desktop exactly, and a file holding a byte that is not UTF-8 is skipped.
    const Case cases[] = {
        {"the entry that runs the client",
         {{"other.desktop", "[Desktop Entry]\nExec=firefox %u\n"},
          {"quil-drift.desktop", crlf_entry}},
         crlf_entry},
        {"name alone does not count",
         {{"quil-drift.desktop", "[Desktop Entry]\nName=quil-drift\nExec=other-client\n"}},
         {}},
        {"other lines do not count",
         {{"a.desktop", "[Desktop Entry]\nComment=replaces quil-drift\nTryExec=quil-drift\n"
                        "X-Exec=quil-drift\n Exec=quil-drift\nExec=other\n"}},
         {}},
        {"extension must be exactly desktop",
         {{"a.desktop.bak", "Exec=quil-drift\n"},
          {"b.DESKTOP", "Exec=quil-drift\n"},
          {"c.desktop~", "Exec=quil-drift\n"},
          {"desktop", "Exec=quil-drift\n"}},
         {}},
        {"text that is not UTF-8 is passed over",
         {{"a.desktop", "Exec=quil-drift\nName=\xFF\n"}},
         {}},
        {"the client's name anywhere after Exec=",
         {{"b.desktop", "[Desktop Entry]\nExec=env X=1 /opt/quil-drift/bin/run\n"}},
         "[Desktop Entry]\nExec=env X=1 /opt/quil-drift/bin/run\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopSandbox sandbox;
        std::filesystem::create_directories(sandbox.home() / "Desktop");
        // Entries that cannot be read are passed over, and the search goes
        // on: a directory, a FIFO, links that lead nowhere or in a circle,
        // and a file far too large to be an entry (which would otherwise be
        // read whole into memory).
        const std::filesystem::path applications = sandbox.root() / "applications";
        std::filesystem::create_directories(applications / "dir.desktop");
        // ASSERT ends this case if the FIFO cannot be made.
        ASSERT_EQ(mkfifo((applications / "fifo.desktop").c_str(), 0644), 0);
        std::filesystem::create_symlink(applications / "missing",
                                        applications / "dangling.desktop");
        // A link to itself, which can never be resolved.
        std::filesystem::create_symlink(applications / "loop.desktop",
                                        applications / "loop.desktop");
        // 2 << 20 is 2,097,152 filler bytes after a matching Exec line; no case expects this
        // file's text, so its size alone must make the scan pass it over.
        sandbox.dir().write("applications/huge.desktop",
                            "[Desktop Entry]\nExec=quil-drift\n" + std::string(2 << 20, '#'));
        for (const File& file : c.files)
            sandbox.dir().write("applications/" + file.name, file.content);

        // The directory is passed in, so the scan never reads a system location.
        create_system_desktop_shortcut(sandbox.root() / "applications");

        // An empty expected means no shortcut file may exist.
        EXPECT_EQ(DesktopSandbox::read(sandbox.home() / "Desktop/quil-drift.desktop"), c.expected);
    }
}

TEST(CreateSystemDesktopShortcut, MissingDirectoryIsIgnored) {
    DesktopSandbox sandbox;
    std::filesystem::create_directories(sandbox.home() / "Desktop");
    // A missing directory is neither an error nor a reason to write anything.
    create_system_desktop_shortcut(sandbox.root() / "no-such-directory");
    EXPECT_TRUE(std::filesystem::is_empty(sandbox.home() / "Desktop"));
}
