#include "base/unique_fd.h"
#include "desktop_sandbox.h"
#include "engine/desktop/desktop_entry.h"
#include "engine/desktop/desktop_integration.h"
#include "engine/process/child_process.h"

#include <cerrno>
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace linux_setup;
using desktop_test::DesktopSandbox;

namespace {

const std::filesystem::path kOrdinaryAppImage =
    "/home/user/.local/share/QuilDrift/QuilDrift.AppImage";

// The Exec value as GLib's key-file reader returns it, with the field codes
// expanded for a launch without URIs, split into arguments by GLib's own
// shell-like parser: what a desktop runs.
std::vector<std::string> exec_arguments_read_by_glib(const std::filesystem::path& entry) {
    g_autoptr(GKeyFile) keys = g_key_file_new();
    g_autoptr(GError) error = nullptr;
    if (!g_key_file_load_from_file(keys, entry.c_str(), G_KEY_FILE_NONE, &error)) {
        ADD_FAILURE() << error->message;
        return {};
    }
    g_autofree char* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", &error);
    if (exec == nullptr) {
        ADD_FAILURE() << error->message;
        return {};
    }
    std::string expanded;
    for (const char* c = exec; *c != '\0'; ++c) {
        if (*c == '%' && c[1] != '\0') {
            if (*++c == '%')
                expanded += '%';
        } else {
            expanded += *c;
        }
    }
    g_auto(GStrv) argv = nullptr;
    if (!g_shell_parse_argv(expanded.c_str(), nullptr, &argv, &error)) {
        ADD_FAILURE() << error->message << " in " << exec;
        return {};
    }
    return {argv, argv + g_strv_length(argv)};
}

// Reads what one writer sends through the FIFO open (non-blocking) at `fd`.
// Gives up after a minute, so a launch that never happens fails the test
// instead of hanging it.
std::optional<std::string> read_fifo(int fd) {
    std::string text;
    while (true) {
        pollfd ready{fd, POLLIN, 0};
        int polled = poll(&ready, 1, 60000);
        if (polled == 0)
            return std::nullopt;
        if (polled < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        char buffer[4096];
        ssize_t count = read(fd, buffer, sizeof buffer);
        if (count == 0)
            return text;
        if (count > 0)
            text.append(buffer, static_cast<size_t>(count));
        else if (errno != EAGAIN && errno != EINTR)
            return std::nullopt;
    }
}

} // namespace

TEST(DesktopEntry, TextIsTheNineLines) {
    EXPECT_EQ(desktop_entry_text("\"/opt/Quil/QuilDrift.AppImage\""),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=NimboCrest\n"
              "Comment=Modern Desktop VPN Client\n"
              "Exec=\"/opt/Quil/QuilDrift.AppImage\" %U\n"
              "Icon=quil-drift-setup-icon\n"
              "Terminal=false\n"
              "Categories=Network;Utility;\n"
              "MimeType=x-scheme-handler/quildrift;\n");
}

TEST(LauncherCommand, Cases) {
    struct Case {
        std::filesystem::path appimage;
        bool libfuse;
        std::string expected;
    };
    const Case cases[] = {
        {kOrdinaryAppImage, true, "\"" + kOrdinaryAppImage.string() + "\""},
        {kOrdinaryAppImage, false,
         "env APPIMAGE_EXTRACT_AND_RUN=1 \"" + kOrdinaryAppImage.string() + "\""},
        {"/home/user/My Apps/QuilDrift.AppImage", true,
         "\"/home/user/My Apps/QuilDrift.AppImage\""},
        {"/home/user/caf\xC3\xA9/Q", true, "\"/home/user/caf\xC3\xA9/Q\""},
        {"/home/user/bad\xFF/Q", true, "\"/home/user/bad\xEF\xBF\xBD/Q\""},
        // Quoting escapes a backslash, and the key file escapes each of those.
        {"/a\"b/Q", true, R"("/a\\"b/Q")"},
        {"/a$b`c/Q", true, R"("/a\\$b\\`c/Q")"},
        {"/a\\b/Q", true, R"("/a\\\\b/Q")"},
        {"/100%/Q", true, R"("/100%%/Q")"},
        {"/two\nlines/Q", true, R"("/two\nlines/Q")"},
        // env would take a path with "=" for a variable.
        {"/a=b/Q", true, R"("/a=b/Q")"},
        {"/a=b/Q", false,
         R"(env APPIMAGE_EXTRACT_AND_RUN=1 sh -c "exec \\"\\$0\\" \\"\\$@\\"" "/a=b/Q")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(launcher_command(c.appimage, c.libfuse), c.expected) << c.appimage;
}

// Writes the entry for the AppImage `name` (below a fresh directory), then
// reads it back the way desktops do: the validator, GLib's key-file reader
// with its argument parser, and a real launch through GLib.
static void check_readers(const std::string& name, bool libfuse) {
    DesktopSandbox sandbox;
    sandbox.env().unset("APPIMAGE_EXTRACT_AND_RUN");
    std::filesystem::remove(sandbox.bin() / "gio"); // the real one launches below
    std::filesystem::path fifo = sandbox.root() / "launched";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::path appimage = sandbox.root() / "apps" / name;
    std::filesystem::create_directories(appimage.parent_path());
    sandbox.dir().script("apps/" + name,
                         "printf '%s\\0%s\\0' \"$0\" \"${APPIMAGE_EXTRACT_AND_RUN-unset}\" > '" +
                             fifo.string() + "'");

    ASSERT_TRUE(register_user_desktop_entry(appimage, libfuse, false).ok());
    std::filesystem::path entry = sandbox.data() / "applications/quil-drift.desktop";

    auto validated = run_and_wait(child_command("desktop-file-validate").arg(entry));
    ASSERT_TRUE(validated.ok()) << validated.error();
    EXPECT_TRUE(validated->success());

    std::vector<std::string> expected = {appimage.string()};
    if (!libfuse && name.find('=') != std::string::npos)
        expected.insert(expected.begin(), {"sh", "-c", "exec \"$0\" \"$@\""});
    if (!libfuse)
        expected.insert(expected.begin(), {"env", "APPIMAGE_EXTRACT_AND_RUN=1"});
    EXPECT_EQ(exec_arguments_read_by_glib(entry), expected);

    // GLib checks that the program exists before it expands "%%", so it
    // refuses a directly started program whose path has a "%".
    if (libfuse && name.find('%') != std::string::npos)
        return;
    base::UniqueFd reader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader.valid());
    auto launched = run_and_wait(child_command("gio").args({"launch", entry.string()}));
    ASSERT_TRUE(launched.ok()) << launched.error();
    ASSERT_TRUE(launched->success());
    std::optional<std::string> seen = read_fifo(reader.get());
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(*seen, appimage.string() + '\0' + (libfuse ? "unset" : "1") + '\0');
}

// AppImage paths full of characters that mean something to the key file,
// the field codes, the quoting or env: every reader must arrive at the
// installed file.
TEST(DesktopEntry, ReadersSeeTheInstalledAppImage) {
    const std::string names[] = {
        "QuilDrift/QuilDrift.AppImage",
        "with space/QuilDrift.AppImage",
        "say \"hi\"/QuilDrift.AppImage",
        "$HOME and ${PATH}/QuilDrift.AppImage",
        "`id`/QuilDrift.AppImage",
        "back\\slash/QuilDrift.AppImage",
        "ends in a backslash\\",
        "ends in a quote\"",
        "100% sure %U %%/QuilDrift.AppImage",
        "two\nlines/QuilDrift.AppImage",
        "carriage\rreturn/QuilDrift.AppImage",
        "tab\there/QuilDrift.AppImage",
        "key=value/QuilDrift.AppImage",
        "all \" $ ` \\ % ; # = mixed/QuilDrift.AppImage",
    };
    for (const std::string& name : names) {
        for (bool libfuse : {true, false}) {
            SCOPED_TRACE(name + (libfuse ? " (mounting)" : " (extracting)"));
            check_readers(name, libfuse);
        }
    }
}
