#include "desktop_sandbox.h"
#include "engine/desktop/desktop_entry.h"
#include "engine/desktop/desktop_integration.h"

#include <cstdint>
#include <gtest/gtest.h>

using namespace linux_setup;
using desktop_test::DesktopSandbox;
using desktop_test::ScopedUmask;

namespace {

// The tests never create this file; it only has to appear, quoted, in the Exec line of the
// expected entry.
const std::filesystem::path kAppImage = "/home/user/.local/share/QuilDrift/QuilDrift.AppImage";

std::uint32_t big_endian(const std::string& bytes, size_t offset) {
    std::uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i));
    return value;
}

// The entry for kAppImage as a menu reads it, with the launcher line that
// mounts the AppImage or has it unpack itself.
std::string expected_entry(bool libfuse) {
    // libfuse picks the Exec line: true runs the AppImage path directly, false prefixes env
    // APPIMAGE_EXTRACT_AND_RUN=1; in the tests below, register_user_desktop_entry's second
    // argument decides which one is expected.
    return std::string("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=NimboCrest\n"
                       "Comment=Modern Desktop VPN Client\n") +
           (libfuse ? "Exec=\"/home/user/.local/share/QuilDrift/QuilDrift.AppImage\" %U\n"
                    : "Exec=env APPIMAGE_EXTRACT_AND_RUN=1 "
                      "\"/home/user/.local/share/QuilDrift/QuilDrift.AppImage\" %U\n") +
           "Icon=quil-drift-setup-icon\n"
           "Terminal=false\n"
           "Categories=Network;Utility;\n"
           "MimeType=x-scheme-handler/quildrift;\n";
}

// Paths the registration is expected to touch, all derived from one sandbox.
struct UserFiles {
    std::filesystem::path icon, applications, entry, cache, shortcut;
};

// The icon, the applications directory, the entry and the mime cache sit under the sandbox's XDG
// data directory, and the shortcut under HOME/Desktop.
UserFiles user_files(const DesktopSandbox& sandbox) {
    return {sandbox.data() / "icons/hicolor/256x256/apps/quil-drift-setup-icon.png",
            sandbox.data() / "applications", sandbox.data() / "applications/quil-drift.desktop",
            sandbox.data() / "applications/mimeinfo.cache",
            sandbox.home() / "Desktop/quil-drift.desktop"};
}

} // namespace

TEST(RegisterUserDesktopEntry, WritesIconEntryAndCache) {
    DesktopSandbox sandbox;
    // A file created as 0666 and masked by 022 gives the 0644 expected for the icon below.
    ScopedUmask mask(022);
    std::filesystem::create_directories(sandbox.home() / "Desktop");
    UserFiles files = user_files(sandbox);

    // False as the second argument selects the extract-and-run Exec line; false as the third asks
    // for no shortcut.
    auto registered = register_user_desktop_entry(kAppImage, false, false);
    ASSERT_TRUE(registered.ok()) << registered.error();

    EXPECT_EQ(DesktopSandbox::read(files.entry), expected_entry(false));
    // Under 022, a result of 0755 cannot tell a mode set outright from one left by the umask;
    // ModesUnderAStrictUmask covers that.
    EXPECT_EQ(DesktopSandbox::mode(files.entry), 0755u);

    // The icon is the page's logo, byte for byte: a 512 x 512 RGBA PNG.
    std::optional<std::string> icon = DesktopSandbox::read(files.icon);
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon, DesktopSandbox::read(TEST_SUPPORT_DIR "/../../ui/assets/logo.png"));
    // Guards the reads below, because bytes 16 to 25 must exist for big_endian and the two indexed
    // bytes.
    ASSERT_GT(icon->size(), 26u);
    EXPECT_EQ(icon->substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(icon->substr(12, 4), "IHDR");
    // Width and then height are the first two fields after the IHDR chunk type.
    EXPECT_EQ(big_endian(*icon, 16), 512u);
    EXPECT_EQ(big_endian(*icon, 20), 512u);
    EXPECT_EQ((*icon)[24], 8); // bits per sample
    EXPECT_EQ((*icon)[25], 6); // colour with alpha
    EXPECT_EQ(DesktopSandbox::mode(files.icon), 0644u);

    // The real update-desktop-database has seen the URL scheme.
    std::optional<std::string> cache = DesktopSandbox::read(files.cache);
    ASSERT_TRUE(cache.has_value());
    // The cache exists only if update-desktop-database ran from PATH, and this line maps the
    // scheme from the entry's MimeType key to the entry's file name.
    EXPECT_NE(cache->find("x-scheme-handler/quildrift=quil-drift.desktop;"), std::string::npos);

    // No shortcut unless asked for.
    EXPECT_FALSE(std::filesystem::exists(files.shortcut));
    EXPECT_EQ(sandbox.recorded("gio"), std::nullopt);
}

TEST(RegisterUserDesktopEntry, ShortcutWhenAsked) {
    DesktopSandbox sandbox;
    std::filesystem::create_directories(sandbox.home() / "Desktop");
    UserFiles files = user_files(sandbox);

    ASSERT_TRUE(register_user_desktop_entry(kAppImage, true, true).ok());

    const std::string entry = expected_entry(true);
    EXPECT_EQ(DesktopSandbox::read(files.entry), entry);
    // The shortcut holds the same text as the menu entry.
    EXPECT_EQ(DesktopSandbox::read(files.shortcut), entry);
    EXPECT_EQ(DesktopSandbox::mode(files.shortcut), 0755u);
    EXPECT_EQ(sandbox.recorded("gio"), (std::vector<std::string>{"set", files.shortcut.string(),
                                                                 "metadata::trusted", "true"}));
}

// Entries are 0755 whatever the umask and whatever mode an old file had;
// the icon and the directories follow the umask.
TEST(RegisterUserDesktopEntry, ModesUnderAStrictUmask) {
    DesktopSandbox sandbox;
    // 077 leaves only the owner bits, so a 0666 file ends at 0600 and a 0777 directory at 0700, as
    // the checks below expect.
    ScopedUmask mask(077);
    UserFiles files = user_files(sandbox);
    // An old entry at 0600 checks that rewriting it does not keep the old mode.
    sandbox.dir().write("data/applications/quil-drift.desktop", "old entry", 0600);

    ASSERT_TRUE(register_user_desktop_entry(kAppImage, true, false).ok());

    EXPECT_EQ(DesktopSandbox::read(files.entry), expected_entry(true));
    EXPECT_EQ(DesktopSandbox::mode(files.entry), 0755u);
    EXPECT_EQ(DesktopSandbox::mode(files.icon), 0600u);
    EXPECT_EQ(DesktopSandbox::mode(sandbox.data() / "icons/hicolor"), 0700u);
}

TEST(RegisterUserDesktopEntry, MissingCacheToolDoesNotMatter) {
    DesktopSandbox sandbox;
    // Only the sandbox's bin is on PATH, and gio is its only program, so update-desktop-database
    // cannot be found; registration must still succeed.
    sandbox.env().set("PATH", sandbox.bin().string());

    ASSERT_TRUE(register_user_desktop_entry(kAppImage, true, false).ok());
    EXPECT_TRUE(std::filesystem::exists(user_files(sandbox).entry));
}

TEST(RegisterUserDesktopEntry, WriteFailuresAreReturned) {
    struct Case {
        const char* name;
        const char* in_the_way; // a file where a directory belongs, or the reverse
        bool directory;
        bool icon_written;
    };
    // The expected icon_written values follow the order of writing: the icon is in place before
    // the applications directory is used, so only the last two cases find it.
    const Case cases[] = {
        {"data directory is a file", "data", false, false},
        {"icon directory is a file", "data/icons/hicolor/256x256/apps", false, false},
        {"icon is a directory", "data/icons/hicolor/256x256/apps/quil-drift-setup-icon.png", true,
         false},
        {"applications directory is a file", "data/applications", false, true},
        {"entry is a directory", "data/applications/quil-drift.desktop", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopSandbox sandbox;
        std::filesystem::create_directories(sandbox.home() / "Desktop");
        std::filesystem::path blocker = sandbox.root() / c.in_the_way;
        // Clears whatever the sandbox made at this path before the blocker is planted.
        std::filesystem::remove_all(blocker);
        if (c.directory)
            std::filesystem::create_directories(blocker);
        else
            sandbox.dir().write(c.in_the_way, "in the way");

        auto registered = register_user_desktop_entry(kAppImage, true, true);
        ASSERT_FALSE(registered.ok());
        EXPECT_FALSE(registered.error().empty());
        if (c.directory) {
            // The error is the system's text for the failing call, here the one for writing to a
            // directory.
            EXPECT_EQ(registered.error(), "Is a directory");
        }

        UserFiles files = user_files(sandbox);
        EXPECT_EQ(std::filesystem::is_regular_file(files.icon), c.icon_written);
        EXPECT_FALSE(std::filesystem::is_regular_file(files.entry));
        // The shortcut was asked for, but none appears once an earlier step has failed.
        EXPECT_FALSE(std::filesystem::exists(files.shortcut));
        // A write that failed leaves no temporary file of its own behind.
        for (const std::filesystem::path& dir : {files.icon.parent_path(), files.applications}) {
            std::error_code ignored;
            // The error_code form gives an end iterator when dir is missing or is a file, so those
            // cases check nothing; any name starting with a dot counts as a leftover temporary
            // file.
            for (auto it = std::filesystem::directory_iterator(dir, ignored);
                 it != std::filesystem::directory_iterator(); ++it)
                EXPECT_NE(it->path().filename().string().front(), '.') << it->path();
        }
    }
}

// A symbolic link planted at the icon's, the entry's or the shortcut's path
// is replaced by the new file, never written through, and no temporary file
// stays behind.
TEST(RegisterUserDesktopEntry, NeverWritesThroughALinkAtItsPaths) {
    DesktopSandbox sandbox;
    std::filesystem::create_directories(sandbox.home() / "Desktop");
    UserFiles files = user_files(sandbox);
    // Target of the icon and shortcut links; its text must survive unchanged.
    const std::filesystem::path victim = sandbox.dir().write("victim", "precious");
    const std::filesystem::path absent = sandbox.root() / "absent";
    const std::filesystem::path planted[] = {files.icon, files.entry, files.shortcut};
    for (const std::filesystem::path& path : planted) {
        std::filesystem::create_directories(path.parent_path());
        // The entry's link dangles, so writing through it would create the file absent.
        std::filesystem::create_symlink(path == files.entry ? absent : victim, path);
    }

    ASSERT_TRUE(register_user_desktop_entry(kAppImage, true, true).ok());

    EXPECT_EQ(DesktopSandbox::read(victim), "precious");
    EXPECT_FALSE(std::filesystem::exists(absent));
    for (const std::filesystem::path& path : planted) {
        EXPECT_FALSE(std::filesystem::is_symlink(path)) << path;
        EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
        // The icon's mode follows the umask, which this test leaves as it found it, so only the
        // entry and shortcut are checked for 0755.
        if (path != files.icon) {
            EXPECT_EQ(DesktopSandbox::mode(path), 0755u) << path;
        }
        for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
            EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
}

TEST(WriteLauncherFile, ReplacesContentAndSetsMode) {
    DesktopSandbox sandbox;
    // 027 would clear every bit for others, so 0755 afterwards shows the mode is set outright.
    ScopedUmask mask(027);
    std::filesystem::path file = sandbox.dir().write("launcher", "a much longer old text", 0600);

    // A three-byte text written over a longer one checks that the old tail is not kept.
    ASSERT_TRUE(write_launcher_file(file, "new").ok());
    EXPECT_EQ(DesktopSandbox::read(file), "new");
    EXPECT_EQ(DesktopSandbox::mode(file), 0755u);

    // Parent directories are not created, and the error is the system's text for the missing path.
    auto missing = write_launcher_file(sandbox.root() / "no/such/dir/launcher", "x");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "No such file or directory");
}
