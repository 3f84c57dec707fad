#include "engine/install/privileged_install.h"
#include "engine/process/tool_lookup.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stop_token>
#include <unistd.h>

using namespace linux_setup;
using test_support::ScopedEnv;
using test_support::TempDir;

namespace {

struct Report {
    Phase phase;
    double fraction;
};

// A pkexec stand-in first on PATH: no person can answer a polkit dialog in a
// test, so it records how it was started and then runs its arguments the
// way pkexec does once authorised. Everything after it is real. The
// package managers are stand-ins in a directory that takes the place of the
// system's fixed tool directories; the stand-in pkexec refuses to run
// anything outside the test's directory, since the tests run as root.
class PrivilegedInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        pkexec_at("bin/pkexec");
        env_.set("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin");
    }

    // Puts the recording pkexec stand-in at `name` inside the test directory.
    void pkexec_at(const std::string& name) {
        dir_.script(name, "printf '%s\\n' \"$0\" \"$@\" > \"" + (dir_ / "pkexec-args").string() +
                              "\"\ncase \"$1\" in \"" + dir_.path().string() +
                              "\"/*) exec \"$@\" ;; esac\nexit 99");
    }

    // A package manager stand-in named `name` whose body is `script`.
    void package_manager(const std::string& name, const std::string& script) {
        dir_.script("sbin/" + name, script);
    }

    PrivilegedInstallOutcome run(const std::vector<std::string>& command,
                                 const std::string& package = "/tmp/pkg dir/quil-drift_1.0.deb") {
        return run_privileged_install(
            command, package,
            [this](Phase phase, double fraction) {
                reports_.push_back({phase, fraction});
            },
            tool_directories_);
    }

    // How pkexec was started: its own path, then its arguments.
    std::vector<std::string> pkexec_command_line() const {
        std::ifstream in(dir_ / "pkexec-args");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::vector<std::string> pkexec_arguments() const {
        std::vector<std::string> lines = pkexec_command_line();
        if (!lines.empty())
            lines.erase(lines.begin());
        return lines;
    }

    TempDir dir_;
    ScopedEnv env_;
    std::vector<std::filesystem::path> tool_directories_{dir_ / "sbin"};
    std::vector<Report> reports_;
};

} // namespace

TEST_F(PrivilegedInstallTest, InstalledPassesTheCommandWordsAndPackageAsSeparateArguments) {
    package_manager("apt-get", "exit 0");
    auto outcome = run({"apt-get", "install", "-y", "--allow-downgrades"});
    EXPECT_EQ(outcome.kind, PrivilegedInstallOutcome::Kind::Installed);
    EXPECT_EQ(pkexec_command_line(),
              (std::vector<std::string>{(dir_ / "bin/pkexec").string(),
                                        (dir_ / "sbin/apt-get").string(), "install", "-y",
                                        "--allow-downgrades", "/tmp/pkg dir/quil-drift_1.0.deb"}));
    ASSERT_FALSE(reports_.empty());
    EXPECT_EQ(reports_.front().phase, Phase::Elevating);
    EXPECT_DOUBLE_EQ(reports_.front().fraction, 0.78);
}

TEST_F(PrivilegedInstallTest, RefusalCodesFromPkexecOrThePackageManager) {
    for (int code : {126, 127}) {
        package_manager("pacman", "exit " + std::to_string(code));
        EXPECT_EQ(run({"pacman", "-U", "--noconfirm"}).kind,
                  PrivilegedInstallOutcome::Kind::ElevationRefused)
            << code;
    }
    // pkexec itself refusing: the package manager never runs.
    package_manager("dnf", "exit 0");
    dir_.script("bin/pkexec", "exit 126");
    EXPECT_EQ(run({"dnf", "install", "-y"}).kind, PrivilegedInstallOutcome::Kind::ElevationRefused);
}

TEST_F(PrivilegedInstallTest, FailureMessages) {
    std::string long_tail;
    for (int i = 0; i < 700; ++i)
        long_tail += "é";
    struct Case {
        std::string script;
        std::string message;
    };
    const Case cases[] = {
        {"exit 1", "exit code 1. "},
        {"echo 'progress on stdout'; echo '  E: Unable to locate package  ' >&2; exit 100",
         "exit code 100. E: Unable to locate package"},
        {"printf 'x%.0s' $(seq 1 50) >&2; printf '" + long_tail + "' >&2; exit 2",
         "exit code 2. " + long_tail.substr(0, 600 * 2)},
        {"kill -9 $$", "exit code -1. "},
        {"printf 'bad \\377 bytes' >&2; exit 3", "exit code 3. "},
        // Real output ends in a line break, which falls inside the 600.
        {"head -c 700 /dev/zero | tr '\\0' x >&2; echo >&2; exit 6",
         "exit code 6. " + std::string(599, 'x')},
        // Far more than the 64 KiB kept: the cut through a character at the
        // front of what is kept does not make the whole text count as broken.
        {"yes '€' | head -n 50000 | tr -d '\\n' >&2; echo 'E: tail' >&2; exit 4",
         "exit code 4. " +
             [] {
                 std::string tail;
                 for (int i = 0; i < 592; ++i)
                     tail += "€";
                 return tail + "E: tail";
             }()},
    };
    for (const Case& c : cases) {
        package_manager("zypper", c.script);
        auto outcome = run({"zypper", "--non-interactive", "install", "--allow-unsigned-rpm"});
        ASSERT_EQ(outcome.kind, PrivilegedInstallOutcome::Kind::Failed) << c.script;
        EXPECT_EQ(outcome.failure->kind, FailureKind::Exit);
        EXPECT_EQ(outcome.failure->message, c.message) << c.script;
    }
}

// Cut to the last 600 characters first, then trimmed: output ending in a
// line break keeps 599 characters of text, not 600.
TEST(PrivilegedFailureMessage, CutsBeforeTrimming) {
    struct Case {
        const char* name;
        std::string output;
        std::string kept;
    };
    const Case cases[] = {
        {"trailing line break", std::string(700, 'x') + "\n", std::string(599, 'x')},
        {"trailing blanks", std::string(700, 'x') + "  \n\n", std::string(596, 'x')},
        {"leading blanks inside the cut", "E: " + std::string(10, ' ') + std::string(590, 'y'),
         std::string(590, 'y')},
        {"short", "\n  E: short \n", "E: short"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(privileged_failure_message(100, c.output), "exit code 100. " + c.kept) << c.name;
}

TEST(PrivilegedFailureMessage, KeepsTheLast600CharactersWhole) {
    std::string text = "ab";
    for (int i = 0; i < 599; ++i)
        text += "ж";
    text += "€";
    std::string expected = "exit code 5. ";
    for (int i = 0; i < 599; ++i)
        expected += "ж";
    expected += "€";
    EXPECT_EQ(privileged_failure_message(5, text), expected);
    EXPECT_EQ(privileged_failure_message(5, "  short\n"), "exit code 5. short");
}

// Root runs nothing by bare name: pkexec is started where detection found it,
// and the package manager it gets is found in the fixed directories before
// PATH, so a program planted in a user's PATH directory never runs as root.
TEST_F(PrivilegedInstallTest, NothingRunsByBareName) {
    struct Case {
        const char* name;
        std::string path;                           // PATH while the install runs
        std::vector<std::string> tools;             // "dir/name" stand-ins to create
        std::optional<std::string> pkexec, manager; // what must run; nothing: launch failure
    };
    const std::string user_bin = (dir_ / "home/.local/bin").string();
    const Case cases[] = {
        {"pkexec on PATH, manager in a fixed directory",
         user_bin + ":" + (dir_ / "bin").string(),
         {"bin/pkexec", "sbin/apt-get"},
         "bin/pkexec",
         "sbin/apt-get"},
        {"pkexec only in a fixed directory, PATH without it",
         "/nonexistent",
         {"sbin/pkexec", "sbin/apt-get"},
         "sbin/pkexec",
         "sbin/apt-get"},
        {"manager only on an absolute PATH entry",
         (dir_ / "bin").string() + ":" + (dir_ / "opt").string(),
         {"bin/pkexec", "opt/apt-get"},
         "bin/pkexec",
         "opt/apt-get"},
        {"manager only on a relative PATH entry",
         (dir_ / "bin").string() + ":home/.local/bin",
         {"bin/pkexec"},
         "bin/pkexec",
         std::nullopt},
        {"no manager anywhere",
         (dir_ / "bin").string(),
         {"bin/pkexec"},
         std::nullopt,
         std::nullopt},
        {"no pkexec anywhere",
         (dir_ / "opt").string(),
         {"sbin/apt-get"},
         std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir_ / "bin");
        std::filesystem::remove_all(dir_ / "sbin");
        std::filesystem::remove_all(dir_ / "opt");
        std::filesystem::remove(dir_ / "pkexec-args");
        std::filesystem::remove(dir_ / "ran");
        // The planted program: first on PATH, it would win a lookup by name.
        dir_.script("home/.local/bin/apt-get",
                    "echo planted > \"" + (dir_ / "ran").string() + "\"");
        for (const std::string& tool : c.tools) {
            if (tool.ends_with("pkexec"))
                pkexec_at(tool);
            else
                dir_.script(tool, "echo \"$0\" > \"" + (dir_ / "ran").string() + "\"");
        }
        env_.set("PATH", c.path);
        // The user's own directory is where the tests start from, so a
        // relative PATH entry would find the planted program.
        const std::filesystem::path before = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
        auto outcome = run({"apt-get", "install", "-y", "--allow-downgrades"});
        std::filesystem::current_path(before);

        const std::optional<std::string> ran = [&]() -> std::optional<std::string> {
            std::ifstream in(dir_ / "ran");
            std::string line;
            if (!std::getline(in, line))
                return std::nullopt;
            return line;
        }();
        EXPECT_NE(ran, "planted");
        if (c.pkexec && c.manager) {
            EXPECT_EQ(outcome.kind, PrivilegedInstallOutcome::Kind::Installed);
            std::vector<std::string> line = pkexec_command_line();
            ASSERT_GE(line.size(), 2u);
            EXPECT_EQ(line[0], (dir_ / *c.pkexec).string());
            EXPECT_EQ(line[1], (dir_ / *c.manager).string());
            EXPECT_EQ(ran, (dir_ / *c.manager).string());
        } else {
            ASSERT_EQ(outcome.kind, PrivilegedInstallOutcome::Kind::Failed);
            EXPECT_EQ(outcome.failure->kind, FailureKind::Launch);
            EXPECT_NE(outcome.failure->message.find("No such file"), std::string::npos)
                << outcome.failure->message;
            EXPECT_EQ(ran, std::nullopt);
        }
    }
}

// 0.78 + 0.19 * (1 - e^(-t / 12)) after t seconds.
TEST(CreepFraction, RisesFrom078TowardsButNeverTo097) {
    struct Case {
        double seconds, fraction;
    };
    const Case cases[] = {
        {0, 0.78}, {1.5, 0.802325588509}, {12, 0.900102906177}, {60, 0.968719790070}};
    for (const Case& c : cases)
        EXPECT_NEAR(creep_fraction(c.seconds), c.fraction, 1e-9) << c.seconds;
    EXPECT_LT(creep_fraction(120), 0.97);
}

// Each report while waiting is taken at one moment t: "elevating" while t is
// below 1.5 s, that is exactly while the fraction is below its value at
// 1.5 s (0.802325588509 with the 12 s time constant).
TEST_F(PrivilegedInstallTest, ProgressCreepsWhileWaiting) {
    package_manager("apt-get", "sleep 2.5");
    auto outcome = run({"apt-get", "install", "-y", "--allow-downgrades"});
    ASSERT_EQ(outcome.kind, PrivilegedInstallOutcome::Kind::Installed);
    ASSERT_GE(reports_.size(), 4u);
    EXPECT_EQ(reports_[1].phase, Phase::Elevating);
    bool seen_installing = false;
    for (size_t i = 1; i < reports_.size(); ++i) {
        SCOPED_TRACE("report " + std::to_string(i));
        EXPECT_GE(reports_[i].fraction, reports_[i - 1].fraction);
        EXPECT_GE(reports_[i].fraction, 0.78);
        EXPECT_LT(reports_[i].fraction, 0.97);
        EXPECT_EQ(reports_[i].phase,
                  reports_[i].fraction < 0.802325588509 ? Phase::Elevating : Phase::Installing)
            << reports_[i].fraction;
        seen_installing = seen_installing || reports_[i].phase == Phase::Installing;
    }
    EXPECT_TRUE(seen_installing);
}

// A package manager running as administrator is never cut short: a stop only
// bounds the wait, and signals for the setup program's process group (a
// terminal's Ctrl+C) cannot reach it.
TEST_F(PrivilegedInstallTest, AStopWaitsForTheRunningPackageManager) {
    const std::string dir = dir_.path().string();
    package_manager("apt-get", "echo $$ > \"" + dir + "/pm-pid\"\n" +
                                   "cut -d' ' -f5 /proc/$$/stat > \"" + dir + "/pm-group\"\n" +
                                   "while [ ! -e \"" + dir + "/gate\" ]; do sleep 0.05; done\n" +
                                   "echo done > \"" + dir + "/pm-done\"");
    std::stop_source stop;
    int reports_after_stop = 0;
    auto outcome = run_privileged_install(
        {"apt-get", "install"}, "/tmp/p.deb",
        [&](Phase, double) {
            if (!stop.stop_requested()) {
                if (std::filesystem::exists(dir_ / "pm-group"))
                    stop.request_stop();
            } else if (++reports_after_stop == 5) {
                std::ofstream(dir_ / "gate");
            }
        },
        tool_directories_, stop.get_token());
    EXPECT_EQ(outcome.kind, PrivilegedInstallOutcome::Kind::Installed);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "pm-done"));
    std::ifstream pid_file(dir_ / "pm-pid"), group_file(dir_ / "pm-group");
    pid_t pid = 0, group = 0;
    pid_file >> pid;
    group_file >> group;
    EXPECT_EQ(group, pid); // pkexec (which became the package manager) leads its own group
    EXPECT_NE(group, getpgrp());
}

TEST_F(PrivilegedInstallTest, NothingStartsOnceAStopIsRequested) {
    std::stop_source stop;
    stop.request_stop();
    auto outcome = run_privileged_install(
        {"apt-get", "install"}, "/tmp/p.deb", [](Phase, double) {}, tool_directories_,
        stop.get_token());
    EXPECT_EQ(outcome.kind, PrivilegedInstallOutcome::Kind::Failed);
    EXPECT_EQ(outcome.failure, InstallFailure::cancelled());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "pkexec-args"));
}
