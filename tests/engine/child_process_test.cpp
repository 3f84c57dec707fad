#include "base/os_io.h"
#include "base/process_signals.h"
#include "engine/desktop/user_dirs.h"
#include "engine/http/http_client.h"
#include "engine/process/child_process.h"
#include "engine/process/tool_lookup.h"
#include "support/files.h"
#include "support/https_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

using namespace linux_setup;
using test_support::ScopedEnv;
using test_support::TempDir;

namespace {

// The environment a real child sees, as `env -0` prints it (values may hold
// line breaks). A name the child got twice is a failure of its own: which of
// the two a program reads depends on the program.
std::map<std::string, std::string> child_environment() {
    std::map<std::string, std::string> variables;
    auto child = child_command("env").arg("-0").standard_output(StreamTarget::Pipe).start();
    if (!child) {
        ADD_FAILURE() << child.error();
        return variables;
    }
    auto printed = base::read_all(child->stdout_pipe().get());
    (void)child->wait();
    std::istringstream entries(printed ? printed.value() : std::string());
    for (std::string entry; std::getline(entries, entry, '\0');) {
        auto equals = entry.find('=');
        if (equals == std::string::npos)
            continue;
        if (!variables.emplace(entry.substr(0, equals), entry.substr(equals + 1)).second)
            ADD_FAILURE() << "the child got " << entry.substr(0, equals) << " twice";
    }
    return variables;
}

} // namespace

// Every variable an AppImage bundle sets for its own libraries and modules
// is removed, whether set or not; everything else reaches the child.
TEST(ChildEnvironment, DropsBundleVariablesAndBundleDataDirs) {
    const char* const removed[] = {
        "APPIMAGE",
        "APPDIR",
        "ARGV0",
        "OWD",
        "LD_LIBRARY_PATH",
        "LD_PRELOAD",
        "GDK_PIXBUF_MODULE_FILE",
        "GDK_PIXBUF_MODULEDIR",
        "GIO_MODULE_DIR",
        "GIO_EXTRA_MODULES",
        "GSETTINGS_SCHEMA_DIR",
        "GTK_PATH",
        "GTK_EXE_PREFIX",
        "GTK_DATA_PREFIX",
        "PYTHONHOME",
        "PERLLIB",
    };
    ASSERT_EQ(std::size(removed), 16u);
    ScopedEnv env;
    for (const char* name : removed)
        env.set(name, std::string("/tmp/.mount_x/") + name);
    // Empty still counts as set, and keeps the child's loader quiet.
    env.set("LD_PRELOAD", "")
        .set("APPDIR", "/tmp/.mount_x")
        .set("XDG_DATA_DIRS", "/tmp/.mount_x/usr/share:/usr/local/share:/usr/share")
        .set("SETUP_TEST_KEPT", "kept value\nover two lines");

    auto seen = child_environment();
    EXPECT_EQ(seen["XDG_DATA_DIRS"], "/usr/local/share:/usr/share");
    EXPECT_EQ(seen["SETUP_TEST_KEPT"], "kept value\nover two lines");
    for (const char* name : removed)
        EXPECT_EQ(seen.count(name), 0u) << name;
}

TEST(ChildEnvironment, DataDirsPassUnchangedWithoutAppDir) {
    ScopedEnv env;
    env.unset("APPDIR").set("XDG_DATA_DIRS", "/opt/share::/usr/share");
    EXPECT_EQ(child_environment()["XDG_DATA_DIRS"], "/opt/share::/usr/share");
}

TEST(ChildEnvironment, EmptyAfterFilteringIsStillSet) {
    ScopedEnv env;
    env.set("APPDIR", "/tmp/.mount_y").set("XDG_DATA_DIRS", "/tmp/.mount_y/share");
    auto seen = child_environment();
    ASSERT_EQ(seen.count("XDG_DATA_DIRS"), 1u);
    EXPECT_EQ(seen["XDG_DATA_DIRS"], "");
}

TEST(ChildProcess, StandardInputIsTheNullDevice) {
    EXPECT_EQ(capture_output("readlink", {"/proc/self/fd/0"}), "/dev/null");
}

TEST(ChildProcess, OwnProcessGroup) {
    auto child = child_command("sleep").arg("5").own_process_group().start();
    ASSERT_TRUE(child.ok()) << child.error();
    EXPECT_EQ(getpgid(child->pid()), child->pid());
    kill(child->pid(), SIGKILL);
    auto status = child->wait();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->signal, SIGKILL);
    EXPECT_FALSE(status->code.has_value());
}

TEST(ChildProcess, ReportsExitCodesAndStartFailures) {
    auto status = run_and_wait(child_command("sh").args({"-c", "exit 3"}));
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->code, 3);

    auto missing = run_and_wait(child_command("setup-test-no-such-program"));
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("setup-test-no-such-program"), std::string::npos);
}

TEST(ChildProcess, TryWaitSeesRunningThenEnded) {
    auto child = child_command("sh").args({"-c", "read line < /dev/null; sleep 0.2"}).start();
    ASSERT_TRUE(child.ok());
    auto running = child->try_wait();
    ASSERT_TRUE(running.ok());
    EXPECT_FALSE(running->has_value());
    std::optional<ExitStatus> ended;
    while (!ended) {
        auto polled = child->try_wait();
        ASSERT_TRUE(polled.ok());
        ended = *polled;
        usleep(10000);
    }
    EXPECT_EQ(ended->code, 0);
}

TEST(CaptureOutput, Cases) {
    TempDir dir;
    struct Case {
        const char* script;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"printf '  1.3.31 \\n'", "1.3.31"},
        {"echo 1.3.31; exit 1", std::nullopt},
        {"printf '   \\n'", std::nullopt},
        {"printf 'a\\377b'", "a\xEF\xBF\xBD"
                             "b"},
        {"echo out; echo err >&2", "out"},
        {"kill -9 $$", std::nullopt},
    };
    for (const Case& c : cases) {
        auto tool = dir.script("tool", c.script);
        EXPECT_EQ(capture_output(tool.string(), {}), c.expected) << c.script;
    }
    EXPECT_EQ(capture_output("setup-test-no-such-program", {}), std::nullopt);
}

TEST(CaptureOutput, DrainsLongOutputBeforeWaiting) {
    // Far more than a pipe holds: the child only ends once we have read it.
    auto output = capture_output("sh", {"-c", "head -c 4000000 /dev/zero | tr '\\0' x"});
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->size(), 4000000u);
}

// A helper that hangs is killed once its time is up and counts as failed;
// one that ends in time is unaffected. A stand-in writes its process id, so
// the test can see the process is really gone afterwards.
TEST(HelperTimeLimit, HangingHelpersAreKilledAndCountAsFailed) {
    TempDir dir;
    const std::string pid_file = (dir / "pid").string();
    struct Case {
        const char* name;
        std::string script;
        bool ends_in_time;
        std::optional<std::string> captured;
    };
    const Case cases[] = {
        {"sleeps", "echo $$ > '" + pid_file + "'; exec sleep 60", false, std::nullopt},
        {"prints, then sleeps", "echo $$ > '" + pid_file + "'; echo 1.0; exec sleep 60", false,
         std::nullopt},
        {"closes its output, then sleeps", "echo $$ > '" + pid_file + "'; exec >&- ; exec sleep 60",
         false, std::nullopt},
        {"ends in time", "echo $$ > '" + pid_file + "'; echo 1.0", true, "1.0"},
        // The helper ended; what it left running in the background keeps
        // the pipe open, which must not keep us waiting for it.
        {"leaves a process holding its output", "echo $$ > '" + pid_file + "'; sleep 3 & echo 1.0",
         true, "1.0"},
    };
    const auto limit = std::chrono::milliseconds(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path tool = dir.script("tool", c.script);
        auto status =
            run_and_wait(child_command(tool.string()).standard_output(StreamTarget::Null), limit);
        EXPECT_EQ(status.ok(), c.ends_in_time) << (status ? "" : status.error());
        const pid_t pid = std::stoi(test_support::read_file(pid_file));
        EXPECT_NE(kill(pid, 0), 0) << "the helper is still there";

        EXPECT_EQ(capture_output(tool.string(), {}, limit), c.captured);
        EXPECT_NE(kill(std::stoi(test_support::read_file(pid_file)), 0), 0);
    }
}

// A child inherits nothing of ours beyond its three standard streams: not a
// file, pipe or socket some thread opened without close-on-exec, and not
// the connection of a download under way.
TEST(ChildProcess, StartsWithOnlyTheStandardDescriptors) {
    // ls lists the shell's descriptors (its own would include the directory
    // it reads).
    const auto child_descriptors = [] { return capture_output("sh", {"-c", "ls /proc/$$/fd"}); };
    const int file = open("/dev/null", O_RDONLY);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int socket_fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(file, 0);
    ASSERT_GE(socket_fd, 0);
    EXPECT_EQ(child_descriptors(), "0\n1\n2");
    close(file);
    close(ends[0]);
    close(ends[1]);
    close(socket_fd);

    // While curl holds its connection open, in the middle of a body.
    test_support::HttpsServer server;
    server.put("/downloads/linux/big", std::string(1 << 20, 'x'));
    std::optional<std::string> seen_during_download;
    auto fetched = http_get(
        server.download_server(), server.url("/downloads/linux/big"),
        [](const std::optional<std::string>&) { return true; },
        [&](std::span<const unsigned char>) {
            if (!seen_during_download)
                seen_during_download = child_descriptors();
            return true;
        });
    ASSERT_TRUE(fetched.ok()) << fetched.error().message;
    EXPECT_EQ(seen_during_download, "0\n1\n2");
}

// SIGPIPE is ignored for the program: a write to a pipe nobody reads fails
// with EPIPE instead of ending the process. Children still get the default
// handling, as most programs expect.
TEST(ProcessSignals, ABrokenPipeDoesNotEndTheProgram) {
    base::ignore_broken_pipe_signal();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    errno = 0;
    EXPECT_EQ(write(ends[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(ends[1]);

    // The child's ignored-signal mask has no SIGPIPE bit (bit 13, value 0x1000).
    auto ignored = capture_output("sh", {"-c", "grep SigIgn /proc/$$/status"});
    ASSERT_TRUE(ignored.has_value());
    const unsigned long long mask =
        std::stoull(ignored->substr(ignored->find(':') + 1), nullptr, 16);
    EXPECT_EQ(mask & (1ULL << (SIGPIPE - 1)), 0u) << *ignored;
}

// Tools that decide the route or run as root are taken from the given
// folders only, and only when root alone can change them; PATH has no say.
TEST(ToolLookup, Cases) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only files that belong to root are found";
    TempDir dir(test_support::root_only_parent());
    dir.script("sbin/runnable", "true");
    dir.write("sbin/not-executable", "data", 0644);
    std::filesystem::create_directories(dir / "sbin/a-directory");
    std::filesystem::create_symlink(dir / "sbin/runnable", dir / "sbin/linked");
    dir.script("sbin/user-owned", "true");
    chown((dir / "sbin/user-owned").c_str(), 1000, 1000);
    dir.script("sbin/writable", "true");
    chmod((dir / "sbin/writable").c_str(), 0775);
    dir.script("open/in-open-folder", "true");
    chmod((dir / "open").c_str(), 0777);
    std::filesystem::create_symlink(dir / "open/in-open-folder", dir / "sbin/link-into-open");
    dir.script("bin/only-on-path", "true");
    const std::vector<std::filesystem::path> fixed = {dir / "sbin", dir / "open"};
    ScopedEnv env;
    env.set("PATH", (dir / "bin").string() + ":" + (dir / "sbin").string());

    EXPECT_EQ(find_root_owned_tool("runnable", fixed), dir / "sbin/runnable");
    EXPECT_EQ(find_root_owned_tool("linked", fixed), dir / "sbin/runnable"); // what really runs
    EXPECT_FALSE(tool_available("not-executable", fixed));
    EXPECT_FALSE(tool_available("a-directory", fixed));
    EXPECT_FALSE(tool_available("user-owned", fixed));
    EXPECT_FALSE(tool_available("writable", fixed));
    EXPECT_FALSE(tool_available("in-open-folder", fixed));
    EXPECT_FALSE(tool_available("link-into-open", fixed));
    EXPECT_FALSE(tool_available("only-on-path", fixed));
    EXPECT_FALSE(tool_available("runnable", {})); // found through nothing but the folders
    EXPECT_FALSE(tool_available("missing", fixed));
    // The system's own, as every machine has them.
    EXPECT_TRUE(tool_available("sh"));
}

TEST(LibfuseAvailable, FirstAnsweringLdconfigDecides) {
    TempDir dir;
    auto with = dir.script("with", "echo '\tlibfuse.so.2 (libc6,x86-64) => /lib/libfuse.so.2'");
    auto without = dir.script("without", "echo '\tlibc.so.6 (libc6,x86-64) => /lib/libc.so.6'");
    auto failing = dir.script("failing", "echo libfuse.so.2; exit 1");
    auto missing = (dir / "missing").string();

    EXPECT_TRUE(libfuse_available({with.string(), without.string()}));
    EXPECT_FALSE(libfuse_available({without.string(), with.string()}));
    EXPECT_TRUE(libfuse_available({missing, failing.string(), with.string()}));
    EXPECT_FALSE(libfuse_available({missing, failing.string()}));
}

// Without a list of its own, the "ldconfig" that PATH finds answers first,
// whatever /sbin/ldconfig would say.
TEST(LibfuseAvailable, ByDefaultAsksTheLdconfigOnPathFirst) {
    TempDir dir;
    struct Case {
        const char* listing;
        bool expected;
    };
    const Case cases[] = {
        {"\tlibfuse.so.2 (libc6,x86-64) => /lib/x86_64-linux-gnu/libfuse.so.2", true},
        {"\tlibc.so.6 (libc6,x86-64) => /lib/x86_64-linux-gnu/libc.so.6", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listing);
        dir.script("bin/ldconfig", std::string("echo '") + c.listing + "'");
        ScopedEnv env;
        env.set("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
        EXPECT_EQ(libfuse_available(), c.expected);
    }
}

TEST(UserDirs, Cases) {
    struct Case {
        std::optional<std::string> home, data_home;
        std::string app_dir;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "/tmp/.local/share/QuilDrift"},
        {"/home/ann", std::nullopt, "/home/ann/.local/share/QuilDrift"},
        {"/home/ann", "/data/ann", "/data/ann/QuilDrift"},
        {std::nullopt, "/data/ann", "/data/ann/QuilDrift"},
        {"/home/ann", "", "/home/ann/.local/share/QuilDrift"},
        // Relative values are invalid and ignored, as the base directory rules say.
        {"/home/ann", "data/ann", "/home/ann/.local/share/QuilDrift"},
        {"/home/ann", "./share", "/home/ann/.local/share/QuilDrift"},
        {"/home/ann", "~/share", "/home/ann/.local/share/QuilDrift"},
    };
    for (const Case& c : cases) {
        ScopedEnv env;
        c.home ? env.set("HOME", *c.home) : env.unset("HOME");
        c.data_home ? env.set("XDG_DATA_HOME", *c.data_home) : env.unset("XDG_DATA_HOME");
        EXPECT_EQ(user_app_dir(), c.app_dir);
    }
    ScopedEnv env;
    env.set("HOME", "");
    EXPECT_EQ(home_dir(), "");
}

TEST(UserDirs, StateDirectory) {
    struct Case {
        std::optional<std::string> state_home;
        std::string state_dir;
    };
    const Case cases[] = {
        {std::nullopt, "/home/ann/.local/state"},
        {"/state/ann", "/state/ann"},
        {"", "/home/ann/.local/state"},
        {"state/ann", "/home/ann/.local/state"},
    };
    for (const Case& c : cases) {
        ScopedEnv env;
        env.set("HOME", "/home/ann");
        c.state_home ? env.set("XDG_STATE_HOME", *c.state_home) : env.unset("XDG_STATE_HOME");
        EXPECT_EQ(user_state_dir(), c.state_dir) << c.state_home.value_or("(unset)");
    }
}
