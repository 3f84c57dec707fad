/*
 * Tests probe_installed_version, which asks the query program for a format about the installed
 * quil-drift package and cuts the answer down to an upstream version. One fixture writes shell
 * scripts named dpkg-query, rpm and pacman onto a PATH holding nothing else, so each answer, exit
 * status and argument list can be chosen and read back. Three further fixtures build a real
 * package into a private dpkg, rpm or pacman database and probe it. They skip when the tools, root
 * access or a private mount namespace are not available. run_tool and ASSERT_TOOL_RUNS turn
 * failures of the helper tools into test failures with messages.
 */
#include "engine/system/installed_version.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <glib.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace linux_setup;
using test_support::ScopedEnv;
using test_support::TempDir;

namespace {

// Maps each format to the program the probe runs, so tests can fake that program and read back its
// arguments. AppImage has no program and gives an empty name.
std::string query_program(PackageFormat format) {
    switch (format) {
    case PackageFormat::Deb:
        return "dpkg-query";
    case PackageFormat::Rpm:
        return "rpm";
    case PackageFormat::Arch:
        return "pacman";
    case PackageFormat::AppImage:
        break;
    }
    return "";
}

// Wraps text in single quotes for a POSIX shell and writes each embedded quote as '\'' (close,
// escaped quote, reopen). So it's becomes 'it'\''s', and nothing inside is expanded.
std::string single_quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Stand-in query programs on an otherwise empty PATH, for answers that a real
// package database cannot be made to give.
class InstalledVersionQuery : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(dir_ / "bin");
        // PATH holds only the bin directory, which starts empty, so the probe can find only the
        // programs this fixture writes.
        env_.set("PATH", (dir_ / "bin").string());
    }

    // A program that records its arguments one per line, prints `output` and
    // exits with `status`.
    void fake(const std::string& program, const std::string& output, int status = 0) {
        // The redirect truncates the arguments file on every run and writes one argument per line,
        // so arguments_of sees only the latest run. printf '%s' adds no newline, so the output
        // arrives exactly as given and rows include a trailing newline only where they want one.
        dir_.script("bin/" + program, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                                          single_quoted(arguments_file(program).string()) +
                                          "\nprintf '%s' " + single_quoted(output) + "\nexit " +
                                          std::to_string(status));
    }

    // Returns nullopt when the arguments file does not exist, which is how a test tells that the
    // program never ran. A file with no lines gives an empty vector, which means a run with no
    // arguments.
    std::optional<std::vector<std::string>> arguments_of(const std::string& program) {
        std::ifstream file(arguments_file(program));
        if (!file)
            return std::nullopt;
        std::vector<std::string> arguments;
        for (std::string line; std::getline(file, line);)
            arguments.push_back(line);
        return arguments;
    }

private:
    std::filesystem::path arguments_file(const std::string& program) {
        return dir_ / (program + ".args");
    }

    TempDir dir_;
    ScopedEnv env_;
};

// The Deb row expects ${Version} unchanged, which a shell would expand, so the probe must hand
// these strings to the program directly. Each format has its own program and arguments file, so
// the runs in the loop do not overwrite each other.
TEST_F(InstalledVersionQuery, PassesFormatStringsLiterally) {
    const std::vector<std::pair<PackageFormat, std::vector<std::string>>> expected{
        {PackageFormat::Deb, {"-W", "-f=${Version}", "quil-drift"}},
        {PackageFormat::Rpm, {"-q", "--qf", "%{VERSION}", "quil-drift"}},
        {PackageFormat::Arch, {"-Q", "quil-drift"}},
    };
    for (const auto& [format, arguments] : expected) {
        fake(query_program(format), "quil-drift 1.0");
        (void)probe_installed_version(format);
        EXPECT_EQ(arguments_of(query_program(format)), arguments) << query_program(format);
    }
}

// All three fakes exist and would answer, so a missing arguments file afterward shows that none of
// them ran for AppImage.
TEST_F(InstalledVersionQuery, AppImageRouteRunsNothing) {
    for (const char* program : {"dpkg-query", "rpm", "pacman"})
        fake(program, "quil-drift 1.3.31-1");
    EXPECT_EQ(probe_installed_version(PackageFormat::AppImage), std::nullopt);
    for (const char* program : {"dpkg-query", "rpm", "pacman"})
        EXPECT_EQ(arguments_of(program), std::nullopt) << program << " was run";
}

// The bin directory is empty here, so no query program can be found, and each format must report
// nullopt rather than fail.
TEST_F(InstalledVersionQuery, MissingQueryProgramMeansNotInstalled) {
    for (const auto format : {PackageFormat::Deb, PackageFormat::Rpm, PackageFormat::Arch})
        EXPECT_EQ(probe_installed_version(format), std::nullopt);
}

struct OutputCase {
    const char* name;
    PackageFormat format;
    std::string output;
    int status;
    // nullopt means not installed, while an empty string is a separate answer that some rows
    // expect.
    std::optional<std::string> expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const OutputCase& c, std::ostream* out) {
    *out << c.name;
}

// Inherits the fake-program fixture's SetUp and helpers and adds a parameter, so each row runs
// with its own private PATH.
class InstalledVersionOutput : public InstalledVersionQuery,
                               public testing::WithParamInterface<OutputCase> {};

TEST_P(InstalledVersionOutput, CutsToUpstreamVersion) {
    const OutputCase& c = GetParam();
    fake(query_program(c.format), c.output, c.status);
    EXPECT_EQ(probe_installed_version(c.format), c.expected);
}

// "  1.3.31~beta2-1 \n" is trimmed, then cut at the first '~' or '-', which gives "1.3.31", and an
// epoch such as "2:" stays. Arch output is split on white space and only the second word is cut,
// so "quil-drift-git 1.4-2" gives "1.4". A leading cut character leaves an empty string, while a
// non-zero exit or blank output gives nullopt.
INSTANTIATE_TEST_SUITE_P(
    Answers, InstalledVersionOutput,
    testing::Values(
        OutputCase{"DebRevisionCut", PackageFormat::Deb, "1.3.31-1", 0, "1.3.31"},
        OutputCase{"DebTrimmedTildeCut", PackageFormat::Deb, "  1.3.31~beta2-1 \n", 0, "1.3.31"},
        OutputCase{"DebEpochStays", PackageFormat::Deb, "2:1.3.31-1\n", 0, "2:1.3.31"},
        OutputCase{"DebPlain", PackageFormat::Deb, "1.3.31", 0, "1.3.31"},
        OutputCase{"LeadingDashGivesEmpty", PackageFormat::Deb, "-1", 0, ""},
        OutputCase{"LeadingTildeGivesEmpty", PackageFormat::Rpm, "~rc1", 0, ""},
        OutputCase{"NonZeroExitIgnoresOutput", PackageFormat::Deb, "1.3.31-1", 1, std::nullopt},
        OutputCase{"EmptyOutput", PackageFormat::Deb, "", 0, std::nullopt},
        OutputCase{"BlankOutput", PackageFormat::Rpm, " \n\t\n", 0, std::nullopt},
        OutputCase{"RpmVersion", PackageFormat::Rpm, "1.3.31", 0, "1.3.31"},
        OutputCase{"RpmNotInstalled", PackageFormat::Rpm, "package quil-drift is not installed\n",
                   1, std::nullopt},
        OutputCase{"ArchSecondWord", PackageFormat::Arch, "quil-drift 1.3.31-1\n", 0, "1.3.31"},
        OutputCase{"ArchWhiteSpaceRun", PackageFormat::Arch, "quil-drift \t 2:1.3.31~rc1-2", 0,
                   "2:1.3.31"},
        OutputCase{"ArchExtraWordsIgnored", PackageFormat::Arch, "quil-drift 1.3.31-1 extra", 0,
                   "1.3.31"},
        OutputCase{"ArchNameOnly", PackageFormat::Arch, "quil-drift\n", 0, std::nullopt},
        // A dash in the first word is not where the cut happens.
        OutputCase{"ArchCutOnVersionOnly", PackageFormat::Arch, "quil-drift-git 1.4-2", 0, "1.4"}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs a tool that prepares a package database, with `extra_env` added to the
// environment. Returns its combined output when it failed to run or exited
// with an error.
std::optional<std::string>
run_tool(std::vector<std::string> argv,
         const std::vector<std::pair<std::string, std::string>>& extra_env = {}) {
    // g_spawn_sync needs a null-terminated array of char*. argv is taken by value so data() yields
    // writable pointers into strings that live until the function returns.
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    // Copies the caller's environment and adds extra_env. g_environ_setenv may return a different
    // array, so each result is reassigned, and the array is freed once after the spawn.
    gchar** envp = g_get_environ();
    for (const auto& [name, value] : extra_env)
        envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    // With no working directory given, the child runs in the current one. G_SPAWN_SEARCH_PATH
    // looks argv[0] up on PATH, and stdout and stderr are captured separately.
    const bool spawned = g_spawn_sync(nullptr, args.data(), envp, G_SPAWN_SEARCH_PATH, nullptr,
                                      nullptr, &out, &err, &status, &error);
    g_strfreev(envp);
    // A spawn failure, such as a program not on PATH, returns GLib's message. GLib sets error in
    // that case, and it is freed here.
    if (!spawned) {
        std::string message = error->message;
        g_error_free(error);
        return message;
    }
    // Both buffers are set after a successful spawn. stderr is appended after stdout, so the
    // result does not show how the two streams were interleaved in time.
    std::string output = std::string(out) + err;
    g_free(out);
    g_free(err);
    // Only a normal exit with status 0 counts as success. Any other result returns argv[0] and the
    // combined output, e.g. "dpkg failed: " followed by dpkg's messages.
    if (g_spawn_check_wait_status(status, nullptr))
        return std::nullopt;
    return argv[0] + " failed: " + output;
}

// Stops at the first program that is not on PATH and stores its name in missing. missing is left
// unchanged when every program is found.
bool have_programs(std::initializer_list<const char*> programs, std::string& missing) {
    for (const char* program : programs) {
        if (gchar* found = g_find_program_in_path(program)) {
            g_free(found);
        } else {
            missing = program;
            return false;
        }
    }
    return true;
}

// GTEST_SKIP returns from the enclosing test body, so the test stops before touching any database.
// The do-while makes the macro a single statement.
#define REQUIRE_PROGRAMS(...)                                                                      \
    do {                                                                                           \
        std::string missing;                                                                       \
        if (!have_programs({__VA_ARGS__}, missing))                                                \
            GTEST_SKIP() << missing                                                                \
                         << " is not installed, so this package database cannot be "               \
                            "tried";                                                               \
    } while (false)

// On failure, ASSERT_EQ returns from the enclosing void function. Its message dereferences failure
// and is built only when the assertion fails, that is, when failure holds a value.
#define ASSERT_TOOL_RUNS(...)                                                                      \
    do {                                                                                           \
        const auto failure = run_tool(__VA_ARGS__);                                                \
        ASSERT_EQ(failure, std::nullopt) << *failure;                                              \
    } while (false)

// dpkg-query honours DPKG_ADMINDIR, so the probe (which adds no arguments of
// its own) can be pointed at a private database through the environment.
class InstalledVersionDpkg : public testing::Test {
protected:
    // Gives dpkg a fresh admin directory with info and updates subdirectories and an empty status
    // file, so quil-drift is unknown until install runs. root receives the package's files.
    void SetUp() override {
        std::filesystem::create_directories(dir_ / "admin/info");
        std::filesystem::create_directories(dir_ / "admin/updates");
        std::filesystem::create_directories(dir_ / "root");
        dir_.write("admin/status", "");
        env_.set("DPKG_ADMINDIR", (dir_ / "admin").string());
    }

    // Builds a .deb that holds only a control file with the given version, then installs it into
    // the private admin and root directories. --force-not-root lets dpkg run without root, and
    // later calls overwrite the same control file and package.
    void install(const std::string& version) {
        dir_.write("deb/DEBIAN/control",
                   "Package: quil-drift\nVersion: " + version +
                       "\nArchitecture: all\nMaintainer: Setup Tests "
                       "<tests@example.invalid>\nDescription: probe fixture\n");
        const std::string deb = (dir_ / "quil-drift.deb").string();
        ASSERT_TOOL_RUNS(
            {"dpkg-deb", "--build", "--root-owner-group", (dir_ / "deb").string(), deb});
        ASSERT_TOOL_RUNS({"dpkg", "--admindir=" + (dir_ / "admin").string(),
                          "--instdir=" + (dir_ / "root").string(), "--log=/dev/null",
                          "--force-not-root", "-i", deb});
    }

    TempDir dir_;
    ScopedEnv env_;
};

TEST_F(InstalledVersionDpkg, NotInstalled) {
    REQUIRE_PROGRAMS("dpkg-query");
    EXPECT_EQ(probe_installed_version(PackageFormat::Deb), std::nullopt);
}

TEST_F(InstalledVersionDpkg, InstalledRevisionCut) {
    REQUIRE_PROGRAMS("dpkg-query", "dpkg-deb", "dpkg");
    install("1.3.31-1");
    // "1.3.31-1" loses its revision.
    EXPECT_EQ(probe_installed_version(PackageFormat::Deb), "1.3.31");
}

TEST_F(InstalledVersionDpkg, InstalledEpochAndTilde) {
    REQUIRE_PROGRAMS("dpkg-query", "dpkg-deb", "dpkg");
    install("2:1.3.31~beta2-1");
    // The epoch stays, while "~beta2" and the revision are both cut.
    EXPECT_EQ(probe_installed_version(PackageFormat::Deb), "2:1.3.31");
}

// rpm reads ~/.rpmmacros last, so a private HOME can move its database.
class InstalledVersionRpm : public testing::Test {
protected:
    // The macros file points rpm's database, build tree and temporary directory into the temp dir,
    // and HOME is moved so that rpm reads that file.
    void SetUp() override {
        for (const char* sub : {"home", "rpmdb", "rpmbuild", "tmp"})
            std::filesystem::create_directories(dir_ / sub);
        dir_.write("home/.rpmmacros", "%_dbpath " + (dir_ / "rpmdb").string() + "\n%_topdir " +
                                          (dir_ / "rpmbuild").string() + "\n%_tmppath " +
                                          (dir_ / "tmp").string() + "\n");
        env_.set("HOME", (dir_ / "home").string());
    }

    void install(const std::string& version) {
        // rpmbuild's recipe for an empty package of that version.
        const auto recipe =
            dir_.write("quil-drift.rpm-recipe",
                       "Name: quil-drift\nVersion: " + version +
                           "\nRelease: 1\nSummary: probe fixture\nLicense: none\n"
                           "BuildArch: noarch\n%description\nprobe fixture\n%files\n");
        // HOME is also passed explicitly to rpmbuild and rpm, so both tools read the same macros
        // file.
        const std::pair<std::string, std::string> home{"HOME", (dir_ / "home").string()};
        ASSERT_TOOL_RUNS({"rpmbuild", "--quiet", "-bb", recipe.string()}, {home});
        // rpmbuild names its output Name-Version-Release.BuildArch.rpm under the build tree, so
        // version "1.3.31" with Release 1 and noarch gives quil-drift-1.3.31-1.noarch.rpm.
        const auto package =
            dir_ / "rpmbuild/RPMS/noarch" / ("quil-drift-" + version + "-1.noarch.rpm");
        // --nodeps skips dependency checks and --noplugins turns off rpm plugins, so the empty
        // package installs into the private database.
        ASSERT_TOOL_RUNS({"rpm", "--noplugins", "--nodeps", "-i", package.string()}, {home});
    }

    TempDir dir_;
    ScopedEnv env_;
};

TEST_F(InstalledVersionRpm, NotInstalled) {
    REQUIRE_PROGRAMS("rpm");
    EXPECT_EQ(probe_installed_version(PackageFormat::Rpm), std::nullopt);
}

TEST_F(InstalledVersionRpm, InstalledVersionField) {
    REQUIRE_PROGRAMS("rpm", "rpmbuild");
    install("1.3.31");
    EXPECT_EQ(probe_installed_version(PackageFormat::Rpm), "1.3.31");
}

TEST_F(InstalledVersionRpm, InstalledPreReleaseCut) {
    REQUIRE_PROGRAMS("rpm", "rpmbuild");
    install("1.3.31~beta2");
    // %{VERSION} reports "1.3.31~beta2", and the probe cuts it at the tilde.
    EXPECT_EQ(probe_installed_version(PackageFormat::Rpm), "1.3.31");
}

// pacman always reads the database named by /etc/pacman.conf, so the probe
// runs in a child with a private mount namespace in which a prepared database
// is mounted over /var/lib/pacman. The real database is never touched.
class InstalledVersionPacman : public testing::Test {
protected:
    // Each check skips the test before any directory is created. pacman and tar must be on PATH,
    // the process must run as root, and /var/lib/pacman must exist to serve as the mount point.
    void SetUp() override {
        std::string missing;
        if (!have_programs({"pacman", "tar"}, missing))
            GTEST_SKIP() << missing << " is not installed, so the pacman database cannot be tried";
        if (geteuid() != 0)
            GTEST_SKIP() << "installing into a pacman database and mounting it need root";
        if (!std::filesystem::is_directory(kSystemDatabase))
            GTEST_SKIP() << kSystemDatabase << " does not exist to mount a test database over";
        for (const char* sub : {"db", "root", "cache", "pkg"})
            std::filesystem::create_directories(dir_ / sub);
    }

    // Packs an uncompressed tar holding only .PKGINFO and installs it with every pacman path
    // redirected into the temp dir. SigLevel = Never lets the unsigned package in.
    void install(const std::string& version) {
        dir_.write("pkg/.PKGINFO", "pkgname = quil-drift\npkgver = " + version +
                                       "\npkgdesc = probe fixture\narch = any\nsize = 0\n");
        dir_.write("pacman.conf", "[options]\nSigLevel = Never\n");
        const std::string package = (dir_ / "quil-drift.pkg.tar").string();
        ASSERT_TOOL_RUNS({"tar", "-C", (dir_ / "pkg").string(), "-cf", package, ".PKGINFO"});
        ASSERT_TOOL_RUNS(
            {"pacman", "-U", "--noconfirm", "--config", (dir_ / "pacman.conf").string(), "--root",
             (dir_ / "root").string(), "--dbpath", (dir_ / "db").string(), "--logfile", "/dev/null",
             "--cachedir", (dir_ / "cache").string(), "--gpgdir", (dir_ / "gpg").string(),
             "--hookdir", (dir_ / "hooks").string(), package});
    }

    // The probe's answer with the test database in place: "V" and the version,
    // "N" for nothing, or "S" and why the namespace could not be set up.
    std::string probe_in_namespace() {
        const std::string database = (dir_ / "db").string();
        int fds[2];
        // The pipe is close-on-exec, so programs started while it is open, including the probe's
        // query in the child, do not inherit its ends.
        if (pipe2(fds, O_CLOEXEC) != 0)
            return std::string("Spipe: ") + std::strerror(errno);
        const pid_t pid = fork();
        if (pid < 0)
            return std::string("Sfork: ") + std::strerror(errno);
        // The child runs the namespace steps in order, and the first failure becomes an "S" reply.
        // The probe runs only after all three steps succeed.
        if (pid == 0) {
            close(fds[0]);
            std::string reply;
            // Making / recursively private before the bind mount keeps that mount from spreading
            // back to the parent's namespace, where it would cover the real database.
            if (unshare(CLONE_NEWNS) != 0)
                reply = std::string("Sunshare: ") + std::strerror(errno);
            else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                reply = std::string("Smaking mounts private: ") + std::strerror(errno);
            else if (mount(database.c_str(), kSystemDatabase, nullptr, MS_BIND, nullptr) != 0)
                reply = std::string("Sbind mount: ") + std::strerror(errno);
            else if (const auto version = probe_installed_version(PackageFormat::Arch))
                reply = "V" + *version;
            else
                reply = "N";
            const bool written =
                write(fds[1], reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
            // _exit ends the child without running the test process's destructors or atexit
            // handlers. Status 1 records a short write.
            _exit(written ? 0 : 1);
        }
        // The parent must close its write end, or read would never return 0 and the loop below
        // would wait forever once the child exits.
        close(fds[1]);
        std::string reply;
        char buffer[256];
        // Reads until end of file and may get the reply in several pieces. It retries on EINTR and
        // stops on any other error, keeping whatever has arrived.
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            reply.append(buffer, n);
        }
        close(fds[0]);
        int status = 0;
        // Reaps the child and retries on EINTR. The exit status is not checked, because the reply
        // alone carries the result.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return reply;
    }

    // The directory the bind mount covers. SetUp skips the test when it is not a directory.
    static constexpr const char* kSystemDatabase = "/var/lib/pacman";
    TempDir dir_;
};

// An "S" reply skips the test and reports the reason after the prefix. Any other reply must equal
// expected exactly, e.g. "V1.3.31", and an empty reply from a child that wrote nothing fails the
// comparison.
#define EXPECT_ARCH_PROBE(expected)                                                                \
    do {                                                                                           \
        const std::string reply = probe_in_namespace();                                            \
        if (!reply.empty() && reply[0] == 'S')                                                     \
            GTEST_SKIP() << "no private mount namespace: " << reply.substr(1);                     \
        EXPECT_EQ(reply, expected);                                                                \
    } while (false)

TEST_F(InstalledVersionPacman, NotInstalled) {
    EXPECT_ARCH_PROBE("N");
}

TEST_F(InstalledVersionPacman, InstalledSecondWordCut) {
    install("2:1.3.31~rc1-2");
    // pacman -Q answers "quil-drift 2:1.3.31~rc1-2". The second word keeps its epoch and loses
    // everything from the tilde on.
    EXPECT_ARCH_PROBE("V2:1.3.31");
}

TEST_F(InstalledVersionPacman, InstalledRevisionCut) {
    install("1.3.31-1");
    EXPECT_ARCH_PROBE("V1.3.31");
}

} // namespace
