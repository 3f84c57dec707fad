/*
 * Tests how the launcher picks which client to start and how it starts it. LaunchSite builds a
 * temporary tree and points the settings' system client, per-user directory and libfuse check into
 * it, so choose_launch_target can be checked against files placed case by case. The launch tests
 * start a shell script from client_script that records its own pid, process group, streams and
 * environment into a report file. wait_for_report polls for that file and splits it into facts and
 * environment. The command-surface tests drive the same launch through invoke("launch_app") and
 * check three things: the answer is null or readable text, a missing client is looked up again on
 * each call, and the libfuse query does not block the caller.
 */
#include "commands/command_surface.h"
#include "commands/command_test_support.h"
#include "commands/launch_app.h"
#include "engine/process/tool_lookup.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace setup {
namespace {

namespace fs = std::filesystem;

// A stand-in client: when started it writes what it saw of its own process
// (process group, standard streams, environment) to `report`, then ends.
std::string client_script(const fs::path& report) {
    // The script writes everything to a ".part" file and renames it only when complete, so
    // wait_for_report, which waits for the final name, never parses a half-written report; every
    // environment line is prefixed "env:" so it can be told apart from the facts.
    return "in=$(readlink /proc/$$/fd/0)\n"
           "out=$(readlink /proc/$$/fd/1)\n"
           "err=$(readlink /proc/$$/fd/2)\n"
           "pgid=$(cut -d' ' -f5 /proc/$$/stat)\n"
           "{\n"
           "  echo \"pid=$$\"\n"
           "  echo \"pgid=$pgid\"\n"
           "  echo \"stdin=$in\"\n"
           "  echo \"stdout=$out\"\n"
           "  echo \"stderr=$err\"\n"
           "  env | sed 's/^/env:/'\n"
           "} > '" +
           report.string() + ".part'\n" + "mv '" + report.string() + ".part' '" + report.string() +
           "'";
}

// What the stand-in client reported, once it has run.
struct ClientReport {
    // Keyed pid, pgid, stdin, stdout and stderr, each taken from the client's own /proc entry.
    std::map<std::string, std::string> facts;
    // The client's environment exactly as it printed it, without the "env:" prefix.
    std::map<std::string, std::string> environment;
};

// Waits at most 3000 rounds of 10 ms, about 30 seconds, and returns nullopt only if the report
// still cannot be opened after that.
std::optional<ClientReport> wait_for_report(const fs::path& report) {
    for (int attempt = 0; attempt < 3000 && !fs::exists(report); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(report);
    if (!in)
        return std::nullopt;
    ClientReport parsed;
    std::string line;
    while (std::getline(in, line)) {
        // rfind from position 0 is a prefix test, so only lines starting with "env:" go to the
        // environment map.
        const bool env = line.rfind("env:", 0) == 0;
        const std::string entry = env ? line.substr(4) : line;
        // Splits at the first '=', so "env:A=b=c" gives A -> "b=c"; lines without '=' are dropped,
        // and a repeated key keeps its last value.
        const auto equals = entry.find('=');
        if (equals == std::string::npos)
            continue;
        (env ? parsed.environment : parsed.facts)[entry.substr(0, equals)] =
            entry.substr(equals + 1);
    }
    return parsed;
}

// A temporary tree with every place launch_app may look: a "system" client,
// a per-user directory and an install directory.
struct LaunchSite {
    // Only the directories exist at first; the system client path is set but no file is written
    // there, so each test decides which clients exist.
    LaunchSite() {
        settings.system_client = temp / "usr/bin/quil-drift";
        settings.user_app_dir = [dir = temp / "user/QuilDrift"] { return dir; };
        // The callback reads libfuse and counts calls through this, so a test can change libfuse
        // after construction and afterwards see how often launch_app asked.
        settings.libfuse_available = [this] {
            ++libfuse_checks;
            return libfuse;
        };
        fs::create_directories(temp / "user/QuilDrift");
        fs::create_directories(temp / "chosen");
    }
    // Writes the reporting script at the given place in the tree and returns its path; every
    // client of a site reports to the same file.
    fs::path client(const std::string& relative) {
        return temp.script(relative, client_script(report));
    }

    // Declared before report and settings because both are built from temp; moving it below them
    // would use it before it exists.
    test_support::TempDir temp;
    fs::path report = temp / "report.txt";
    LaunchSettings settings;
    bool libfuse = true;
    int libfuse_checks = 0;
};

// One row per rule of precedence: an existing run target wins, then an AppImage in the install
// directory, then the per-user AppImage, and the system client last.
TEST(LaunchChoice, PrefersTheRunsTargetThenTheDirectoryThenThePerUserAppImage) {
    struct Case {
        const char* name;
        std::vector<std::string> files; // relative to the site
        std::optional<std::string> launch_target;
        std::optional<std::string> install_dir; // "@" stands for the site
        std::string expected;
    };
    // For example, "missing target skips the install directory": the target file is absent, and
    // although chosen/QuilDrift.AppImage exists, the expected result is the per-user AppImage, so
    // a dangling target also rules out the install directory.
    const Case cases[] = {
        {"run's target first",
         {"run/QuilDrift.AppImage", "chosen/QuilDrift.AppImage",
          "user/QuilDrift/QuilDrift.AppImage"},
         "@/run/QuilDrift.AppImage",
         "@/chosen",
         "@/run/QuilDrift.AppImage"},
        {"missing target skips the install directory",
         {"chosen/QuilDrift.AppImage", "user/QuilDrift/QuilDrift.AppImage"},
         "@/run/QuilDrift.AppImage",
         "@/chosen",
         "@/user/QuilDrift/QuilDrift.AppImage"},
        {"install directory's AppImage",
         {"chosen/QuilDrift.AppImage", "user/QuilDrift/QuilDrift.AppImage"},
         std::nullopt,
         "@/chosen",
         "@/chosen/QuilDrift.AppImage"},
        {"per-user AppImage when the directory has none",
         {"user/QuilDrift/QuilDrift.AppImage"},
         std::nullopt,
         "@/chosen",
         "@/user/QuilDrift/QuilDrift.AppImage"},
        {"a directory named like the AppImage is no client",
         {"chosen/QuilDrift.AppImage/inner"},
         std::nullopt,
         "@/chosen",
         "@/usr/bin/quil-drift"},
        {"nothing anywhere: the system client, untested",
         {},
         std::nullopt,
         "@/chosen",
         "@/usr/bin/quil-drift"},
        {"nothing stored at all", {}, std::nullopt, std::nullopt, "@/usr/bin/quil-drift"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchSite site;
        const std::string root = site.temp.path().string();
        // Turns "@/chosen" into the site root followed by "/chosen"; text without a leading '@' is
        // kept unchanged.
        const auto at_site = [&](std::string text) {
            return text.rfind('@', 0) == 0 ? root + text.substr(1) : text;
        };
        // Every file is made executable, so a case differs only in where files are and, in the
        // directory case, in a file being nested rather than standing at the AppImage's path.
        for (const std::string& file : c.files)
            site.temp.write(file, "x", 0755);
        SetupState state;
        if (c.launch_target)
            state.launch_target.set(at_site(*c.launch_target));
        if (c.install_dir)
            state.install_dir.set(at_site(*c.install_dir));
        EXPECT_EQ(choose_launch_target(state, site.settings).string(), at_site(c.expected));
    }
}

// "/usr/", "//usr" and "/usr/." count as "/usr" while "/usr/bin/.." does not, so the comparison is
// lexical over path components and does not resolve "..".
TEST(LaunchChoice, TreatsUsrAsTheSystemDirectoryComponentByComponent) {
    // Only "/usr" itself stands for a system installation; the client then
    // is the system one, wherever the test put it.
    struct Case {
        const char* install_dir;
        bool system;
    };
    const Case cases[] = {{"/usr", true},         {"/usr/", true},       {"//usr", true},
                          {"/usr/.", true},       {"/usr/local", false}, {"usr", false},
                          {"/usr/bin/..", false}, {"/opt/usr", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.install_dir);
        LaunchSite site;
        // Both clients exist, so the result alone shows which branch was taken.
        site.temp.write("usr/bin/quil-drift", "x", 0755);
        site.temp.write("user/QuilDrift/QuilDrift.AppImage", "x", 0755);
        SetupState state;
        state.install_dir.set(c.install_dir);
        const fs::path expected = c.system ? site.settings.system_client
                                           : site.temp / "user/QuilDrift/QuilDrift.AppImage";
        EXPECT_EQ(choose_launch_target(state, site.settings).string(), expected.string());
    }
}

// pgid equal to pid means the client leads a process group of its own, and differing from
// getpgrp() shows it left the test's group.
TEST(LaunchApp, StartsTheClientDetachedWithQuietStreamsAndACleanEnvironment) {
    LaunchSite site;
    const fs::path client = site.client("usr/bin/quil-drift");
    const std::string appdir = (site.temp / ".mount_x").string();
    test_support::ScopedEnv env;
    // APPIMAGE and the related variables must vanish; XDG_DATA_DIRS must lose only its entry under
    // APPDIR, keeping the other two in order; SETUP_TEST_KEPT shows unrelated variables pass
    // through.
    env.set("APPDIR", appdir)
        .set("APPIMAGE", appdir + "/Setup.AppImage")
        .set("GTK_PATH", appdir + "/gtk")
        .set("PYTHONHOME", appdir + "/python")
        .set("XDG_DATA_DIRS", appdir + "/usr/share:/usr/local/share:/usr/share")
        .set("SETUP_TEST_KEPT", "kept")
        .unset("APPIMAGE_EXTRACT_AND_RUN");
    SetupState state;
    // "/usr/" selects the system client, which site.client has just written at usr/bin/quil-drift.
    state.install_dir.set("/usr/");

    auto started = launch_app(state, site.settings);
    ASSERT_TRUE(started) << started.error();

    auto report = wait_for_report(site.report);
    ASSERT_TRUE(report) << "the client never ran";
    EXPECT_EQ(report->facts["pgid"], report->facts["pid"]);
    EXPECT_NE(report->facts["pgid"], std::to_string(getpgrp()));
    EXPECT_EQ(report->facts["stdin"], "/dev/null");
    EXPECT_EQ(report->facts["stdout"], "/dev/null");
    EXPECT_EQ(report->facts["stderr"], "/dev/null");
    for (const char* removed : {"APPDIR", "APPIMAGE", "GTK_PATH", "PYTHONHOME"})
        EXPECT_EQ(report->environment.count(removed), 0u) << removed;
    EXPECT_EQ(report->environment["XDG_DATA_DIRS"], "/usr/local/share:/usr/share");
    EXPECT_EQ(report->environment["SETUP_TEST_KEPT"], "kept");
    EXPECT_EQ(report->environment.count("APPIMAGE_EXTRACT_AND_RUN"), 0u);
    // Only an AppImage needs the library test.
    EXPECT_EQ(site.libfuse_checks, 0);
}

// Runs once with libfuse missing and once with it present; the target is an AppImage, so each
// launch must ask exactly once.
TEST(LaunchApp, AnAppImageWithoutLibfuseUnpacksItself) {
    for (bool libfuse : {false, true}) {
        SCOPED_TRACE(libfuse ? "libfuse present" : "libfuse missing");
        LaunchSite site;
        site.libfuse = libfuse;
        test_support::ScopedEnv env;
        // Unset first so an inherited value cannot make the present-libfuse case pass or fail by
        // accident.
        env.unset("APPIMAGE_EXTRACT_AND_RUN");
        SetupState state;
        state.launch_target.set(site.client("run/QuilDrift.AppImage").string());

        auto started = launch_app(state, site.settings);
        ASSERT_TRUE(started) << started.error();
        auto report = wait_for_report(site.report);
        ASSERT_TRUE(report) << "the client never ran";
        EXPECT_EQ(site.libfuse_checks, 1);
        if (libfuse)
            EXPECT_EQ(report->environment.count("APPIMAGE_EXTRACT_AND_RUN"), 0u);
        else
            EXPECT_EQ(report->environment["APPIMAGE_EXTRACT_AND_RUN"], "1");
    }
}

// Each case gives the fake ldconfig one listing line: a listing without libfuse.so.2 must set
// APPIMAGE_EXTRACT_AND_RUN to "1", and a listing with it must leave the variable unset.
TEST(LaunchApp, AsksTheSystemsLibraryCacheByDefault) {
    // The default wiring, against an "ldconfig" first on PATH: it answers
    // before the system's own, which may well list libfuse.
    struct Case {
        const char* listing;
        std::optional<std::string> extract_and_run;
    };
    const Case cases[] = {
        {"\tlibc.so.6 (libc6,x86-64) => /lib/libc.so.6", "1"},
        {"\tlibfuse.so.2 (libc6,x86-64) => /lib/libfuse.so.2", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listing);
        LaunchSite site;
        // Puts back the default check from a fresh LaunchSettings, replacing the site's counting
        // callback.
        site.settings.libfuse_available = LaunchSettings{}.libfuse_available;
        site.temp.script("tools/ldconfig", std::string("echo '") + c.listing + "'");
        test_support::ScopedEnv env;
        env.unset("APPIMAGE_EXTRACT_AND_RUN")
            .set("PATH", (site.temp / "tools").string() + ":/usr/bin:/bin");
        SetupState state;
        state.install_dir.set((site.temp / "chosen").string());
        // The AppImage goes into the install directory, so that is the target and the library
        // check runs.
        site.client("chosen/QuilDrift.AppImage");

        ASSERT_TRUE(launch_app(state, site.settings));
        auto report = wait_for_report(site.report);
        ASSERT_TRUE(report) << "the client never ran";
        if (c.extract_and_run)
            EXPECT_EQ(report->environment["APPIMAGE_EXTRACT_AND_RUN"], *c.extract_and_run);
        else
            EXPECT_EQ(report->environment.count("APPIMAGE_EXTRACT_AND_RUN"), 0u);
    }
}

// ldconfig may take its time (a slow disk, a huge cache); the window is
// served meanwhile. The ldconfig stand-in answers only once the test lets it,
// which the test can only do after invoke has returned.
TEST(LaunchApp, TheCommandAsksTheLibraryCacheOffTheMainThread) {
    LaunchSite site;
    const fs::path gate = site.temp / "gate";
    // The script waits for the gate file, up to 300 rounds of 0.1 s, about 30 seconds, before it
    // lists libfuse.
    const fs::path ldconfig = site.temp.script(
        "tools/ldconfig", "i=0\nwhile [ ! -e '" + gate.string() +
                              "' ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
                              "echo '\tlibfuse.so.2 (libc6,x86-64) => /lib/libfuse.so.2'");
    // Asks this script by path directly, bypassing PATH.
    site.settings.libfuse_available = [ldconfig] {
        return linux_setup::libfuse_available({ldconfig.string()});
    };
    auto state = std::make_shared<SetupState>();
    state->install_dir.set((site.temp / "chosen").string());
    site.client("chosen/QuilDrift.AppImage");
    testing::FakeShell shell;
    CommandSettings settings;
    settings.launch = site.settings;
    CommandSurface surface(state, shell, InstallEnvironment{}, settings);

    // Were the check made inside invoke, invoke would wait out the script's 30 seconds and the
    // reply would already have run, so answered_before_returning would be true.
    bool answered = false;
    bool answered_before_returning = false;
    auto answer = testing::answer_of([&](CommandReply reply) {
        surface.invoke("launch_app", nlohmann::json::object(), [&, reply](CommandResult result) {
            answered = true;
            reply(std::move(result));
        });
        answered_before_returning = answered;
        // The gate is written only after invoke has returned, releasing the script.
        std::ofstream(gate) << "go";
    });
    EXPECT_FALSE(answered_before_returning) << "launch_app waited for ldconfig on the main thread";
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer.value().is_null());
    auto report = wait_for_report(site.report);
    ASSERT_TRUE(report) << "the client never ran";
    // The script listed libfuse, so no extract-and-run variable is passed on.
    EXPECT_EQ(report->environment.count("APPIMAGE_EXTRACT_AND_RUN"), 0u);
}

// usr/bin/quil-drift is never written, so starting it fails; the error must carry the system's
// text for ENOENT and no report may appear.
TEST(LaunchApp, FailsWithTheSystemsTextWhenNoClientExists) {
    LaunchSite site;
    SetupState state;
    state.install_dir.set("/usr");
    auto started = launch_app(state, site.settings);
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find(std::strerror(ENOENT)), std::string::npos) << started.error();
    EXPECT_FALSE(fs::exists(site.report));
}

TEST(LaunchApp, TheCommandAnswersNullOrTheFailure) {
    LaunchSite site;
    auto state = std::make_shared<SetupState>();
    state->install_dir.set("/usr");
    testing::FakeShell shell;
    CommandSettings settings;
    settings.launch = site.settings;
    CommandSurface surface(state, shell, InstallEnvironment{}, settings);
    const auto call = [&] {
        return testing::answer_of([&](CommandReply reply) {
            surface.invoke("launch_app", nlohmann::json::object(), reply);
        });
    };

    auto missing = call();
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().empty());

    // The failure names the file; the page still gets readable text when the
    // name is not UTF-8.
    settings.launch.system_client = site.temp / "caf\xe9/quil-drift";
    CommandSurface odd_names(state, shell, InstallEnvironment{}, settings);
    auto odd = testing::answer_of([&](CommandReply reply) {
        odd_names.invoke("launch_app", nlohmann::json::object(), reply);
    });
    ASSERT_FALSE(odd);
    // The error still names the directory, with the invalid byte repaired so the reply stays
    // readable text.
    EXPECT_NE(odd.error().find("caf\xef\xbf\xbd"), std::string::npos) << odd.error();

    // The first surface looks for usr/bin/quil-drift, which exists only from here on, so the same
    // surface that failed now succeeds: the client is looked up on each call.
    site.client("usr/bin/quil-drift");
    auto started = call();
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(started.value().is_null());
    EXPECT_TRUE(wait_for_report(site.report).has_value());
    // A successful launch must not ask the shell to quit.
    EXPECT_TRUE(shell.quit_statuses.empty());
}

} // namespace
} // namespace setup
