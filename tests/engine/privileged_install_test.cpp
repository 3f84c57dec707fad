#include "engine/install/checked_install_command.h"
#include "engine/install/privileged_install.h"
#include "engine/process/tool_lookup.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <stop_token>
#include <thread>
#include <unistd.h>

using namespace linux_setup;
using test_support::ScopedEnv;
using test_support::TempDir;

namespace {

struct Report {
    Phase phase;
    double fraction;
};

constexpr const char* kPackageBytes = "the package as it was downloaded and verified\n";

// A pkexec stand-in in a folder only root can change, given as the tool
// directory: no person can answer a polkit dialog in a test, so it records
// how it was started (NUL-separated, as the checked install's script spans
// lines) and then runs its arguments the way pkexec does once authorised.
// Everything after it is real: the system shell and the script that checks
// the package. The package managers are stand-ins beside it, and the
// pkexec stand-in refuses to run a manager outside the test's directory,
// since the tests run as root.
class PrivilegedInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "what runs as root must belong to root, so the stand-ins need root";
        pkexec_at("sbin/pkexec");
    }

    // Puts the recording pkexec stand-in at `name` inside the test directory;
    // `before` runs first, as another program of the user might at that moment.
    void pkexec_at(const std::string& name, const std::string& before = "") {
        dir_.script(name, "printf '%s\\0' \"$0\" \"$@\" > \"" + (dir_ / "pkexec-args").string() +
                              "\"\n" + before + "\ncase \"$8\" in \"" + dir_.path().string() +
                              "\"/*) exec \"$@\" ;; esac\nexit 99");
    }

    // A package manager stand-in named `name` whose body is `script`.
    void package_manager(const std::string& name, const std::string& script) {
        dir_.script("sbin/" + name, script);
    }

    // The verified package, in a work directory whose name has a space.
    DownloadedPackage package(const std::string& bytes = kPackageBytes) {
        const std::filesystem::path file = dir_.write("work dir/quil-drift_1.0.deb", bytes);
        return DownloadedPackage(dir_ / "work dir", file, test_support::sha256_hex(bytes),
                                 bytes.size());
    }

    PrivilegedInstallOutcome run(const std::vector<std::string>& command) {
        return run_privileged_install(
            command, package(),
            [this](Phase phase, double fraction) {
                reports_.push_back({phase, fraction});
            },
            tool_directories_);
    }

    // How pkexec was started: its own path, then its arguments.
    std::vector<std::string> pkexec_command_line() const {
        std::vector<std::string> words;
        std::istringstream in(test_support::read_file(dir_ / "pkexec-args"));
        for (std::string word; std::getline(in, word, '\0');)
            words.push_back(word);
        return words;
    }

    TempDir dir_{test_support::root_only_parent()};
    ScopedEnv env_;
    std::vector<std::filesystem::path> tool_directories_{dir_ / "sbin"};
    std::vector<Report> reports_;
};

} // namespace

// pkexec runs the system shell with the fixed script; the script hands the
// package manager a copy in a folder of root's own, and nothing else.
TEST_F(PrivilegedInstallTest, InstalledThroughACheckedCopyOfThePackage) {
    const std::string dir = dir_.path().string();
    package_manager("apt-get", "printf '%s\\n' \"$@\" > \"" + dir + "/manager-args\"\n" +
                                   "for last; do :; done\n" + "cp \"$last\" \"" + dir +
                                   "/installed\"\n" +
                                   "stat -c '%u %a' \"$(dirname \"$last\")\" \"$last\" > \"" + dir +
                                   "/copy-owner\"");
    auto outcome = run({"apt-get", "install", "-y", "--allow-downgrades"});
    EXPECT_EQ(outcome.kind, PrivilegedInstallOutcome::Kind::Installed);

    const std::vector<std::string> line = pkexec_command_line();
    ASSERT_EQ(line.size(), 12u);
    EXPECT_EQ(line[0], (dir_ / "sbin/pkexec").string());
    EXPECT_EQ(line[1], find_root_owned_tool("sh")->string());
    EXPECT_EQ(line[2], "-c");
    EXPECT_EQ(std::vector<std::string>(line.begin() + 5, line.end()),
              (std::vector<std::string>{test_support::sha256_hex(kPackageBytes),
                                        std::to_string(std::string(kPackageBytes).size()),
                                        (dir_ / "work dir/quil-drift_1.0.deb").string(),
                                        (dir_ / "sbin/apt-get").string(), "install", "-y",
                                        "--allow-downgrades"}));

    const std::string manager_args = test_support::read_file(dir_ / "manager-args");
    EXPECT_TRUE(
        manager_args.starts_with("install\n-y\n--allow-downgrades\n/tmp/quil-drift-install."))
        << manager_args;
    EXPECT_TRUE(manager_args.ends_with("/quil-drift_1.0.deb\n")) << manager_args;
    EXPECT_EQ(test_support::read_file(dir_ / "installed"), kPackageBytes);
    EXPECT_EQ(test_support::read_file(dir_ / "copy-owner"), "0 755\n0 644\n");
    // Root's copy goes with the script.
    const std::string copy =
        manager_args.substr(manager_args.rfind("\n", manager_args.size() - 2) + 1);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(copy).parent_path()));
    ASSERT_FALSE(reports_.empty());
    EXPECT_EQ(reports_.front().phase, Phase::Elevating);
    EXPECT_DOUBLE_EQ(reports_.front().fraction, 0.78);
}

// Another program of the user may change the package at any moment after
// the download verified it; what root's package manager gets is the
// verified bytes or nothing.
TEST_F(PrivilegedInstallTest, APackageChangedBeforeRootReadsItIsNeverInstalled) {
    const std::string dir = dir_.path().string();
    const std::string other = "another package of the same size, or of any size!!\n";
    dir_.write("other.deb", other);
    struct Case {
        const char* name;
        std::string change; // run at the moment the privileged step starts, on "$7"
        bool installs;
    };
    const Case cases[] = {
        {"left alone", "", true},
        {"replaced by rename", "cp \"" + dir + "/other.deb\" \"$7.new\"; mv \"$7.new\" \"$7\"",
         false},
        {"rewritten in place", "printf X | dd of=\"$7\" bs=1 seek=3 conv=notrunc 2>/dev/null",
         false},
        {"truncated", ": > \"$7\"", false},
        {"cut short", "truncate -s 10 \"$7\"", false},
        {"a symbolic link to another file", "ln -sf \"" + dir + "/other.deb\" \"$7\"", false},
        {"removed", "rm \"$7\"", false},
        // What is past the verified size is never read: the prefix that
        // hashes right is the verified package itself.
        {"grown at the end", "echo more >> \"$7\"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir_ / "installed");
        pkexec_at("sbin/pkexec", c.change);
        package_manager("apt-get", "for last; do :; done; cp \"$last\" \"" + dir + "/installed\"");
        auto outcome = run({"apt-get", "install", "-y"});
        if (c.installs) {
            EXPECT_EQ(outcome.kind, PrivilegedInstallOutcome::Kind::Installed);
            EXPECT_EQ(test_support::read_file(dir_ / "installed"), kPackageBytes);
        } else {
            ASSERT_EQ(outcome.kind, PrivilegedInstallOutcome::Kind::Failed);
            EXPECT_EQ(*outcome.failure, InstallFailure::payload(kPackageChangedMessage));
            EXPECT_FALSE(std::filesystem::exists(dir_ / "installed"));
        }
    }
}

// A package manager may print megabytes on either stream; neither may make
// it wait for a reader that never comes.
TEST_F(PrivilegedInstallTest, ChattyPackageManagersNeverBlock) {
    package_manager("apt-get", "head -c 2000000 /dev/zero | tr '\\0' o\n"
                               "head -c 2000000 /dev/zero | tr '\\0' e >&2\n"
                               "echo ' E: the end' >&2; exit 100");
    auto outcome = run({"apt-get", "install", "-y"});
    ASSERT_EQ(outcome.kind, PrivilegedInstallOutcome::Kind::Failed);
    EXPECT_EQ(outcome.failure->message, "exit code 100. " + std::string(588, 'e') + " E: the end");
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
    dir_.script("sbin/pkexec", "exit 126");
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
        // The system shell between pkexec and the package manager may add
        // its own word on the signal ("Killed").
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
        if (c.script.starts_with("kill"))
            EXPECT_TRUE(outcome.failure->message.starts_with(c.message))
                << outcome.failure->message;
        else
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

// Only files that root alone can change run as root, and PATH has no say: a
// program planted in a user's PATH directory, or one in a folder someone
// else may write to, never runs.
TEST_F(PrivilegedInstallTest, OnlyRootOwnedProgramsRun) {
    struct Case {
        const char* name;
        std::function<void()> arrange; // after the stand-ins are in place
        bool installs;                 // else a launch failure with nothing started
    };
    const std::string user_bin = (dir_ / "home/.local/bin").string();
    const Case cases[] = {
        {"planted pkexec and manager first on PATH", [] {}, true},
        {"pkexec only on PATH", [&] { std::filesystem::remove(dir_ / "sbin/pkexec"); }, false},
        {"manager only on PATH", [&] { std::filesystem::remove(dir_ / "sbin/apt-get"); }, false},
        {"tool folder writable by its group", [&] { chmod((dir_ / "sbin").c_str(), 0775); }, false},
        {"tool folder writable by others", [&] { chmod((dir_ / "sbin").c_str(), 0757); }, false},
        {"pkexec owned by a user", [&] { chown((dir_ / "sbin/pkexec").c_str(), 1000, 1000); },
         false},
        {"manager writable by others", [&] { chmod((dir_ / "sbin/apt-get").c_str(), 0777); },
         false},
        {"a folder above them owned by a user", [&] { chown(dir_.path().c_str(), 1000, 1000); },
         false},
        {"tool folder given as a relative path",
         [&] { tool_directories_ = {std::filesystem::relative(dir_ / "sbin")}; }, false},
        {"manager a link to a root-owned file",
         [&] {
             std::filesystem::rename(dir_ / "sbin/apt-get", dir_ / "real-apt-get");
             std::filesystem::create_symlink(dir_ / "real-apt-get", dir_ / "sbin/apt-get");
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir_ / "sbin");
        std::filesystem::remove(dir_ / "real-apt-get");
        std::filesystem::remove(dir_ / "pkexec-args");
        std::filesystem::remove(dir_ / "ran");
        chown(dir_.path().c_str(), 0, 0);
        tool_directories_ = {dir_ / "sbin"};
        // The planted programs: first on PATH, they would win a lookup by name.
        dir_.script("home/.local/bin/pkexec", "echo planted > \"" + (dir_ / "ran").string() + "\"");
        dir_.script("home/.local/bin/apt-get",
                    "echo planted > \"" + (dir_ / "ran").string() + "\"");
        pkexec_at("sbin/pkexec");
        package_manager("apt-get", "echo \"$0\" > \"" + (dir_ / "ran").string() + "\"");
        env_.set("PATH", user_bin + ":" + (dir_ / "sbin").string() + ":/usr/bin:/bin");
        c.arrange();
        // The user's own directory is where the tests start from, so a
        // relative entry would find the planted programs.
        const std::filesystem::path before = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
        auto outcome = run({"apt-get", "install", "-y", "--allow-downgrades"});
        std::filesystem::current_path(before);

        const std::string ran = std::filesystem::exists(dir_ / "ran")
                                    ? test_support::read_file(dir_ / "ran")
                                    : std::string();
        EXPECT_NE(ran, "planted\n");
        if (c.installs) {
            EXPECT_EQ(outcome.kind, PrivilegedInstallOutcome::Kind::Installed);
            const std::filesystem::path manager = std::filesystem::canonical(dir_ / "sbin/apt-get");
            EXPECT_EQ(pkexec_command_line().at(8), manager.string());
            EXPECT_EQ(ran, manager.string() + "\n");
        } else {
            ASSERT_EQ(outcome.kind, PrivilegedInstallOutcome::Kind::Failed);
            EXPECT_EQ(outcome.failure->kind, FailureKind::Launch);
            EXPECT_NE(outcome.failure->message.find("No such file"), std::string::npos)
                << outcome.failure->message;
            EXPECT_FALSE(std::filesystem::exists(dir_ / "pkexec-args"));
            EXPECT_EQ(ran, "");
        }
    }
    chown(dir_.path().c_str(), 0, 0);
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
    pkexec_at("sbin/pkexec", "echo $$ > \"" + dir + "/pkexec-pid\"");
    package_manager("apt-get", "cut -d' ' -f5 /proc/$$/stat > \"" + dir + "/pm-group\"\n" +
                                   "while [ ! -e \"" + dir + "/gate\" ]; do sleep 0.05; done\n" +
                                   "echo done > \"" + dir + "/pm-done\"");
    std::stop_source stop;
    int reports_after_stop = 0;
    auto outcome = run_privileged_install(
        {"apt-get", "install"}, package(),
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
    std::ifstream pid_file(dir_ / "pkexec-pid"), group_file(dir_ / "pm-group");
    pid_t pid = 0, group = 0;
    pid_file >> pid;
    group_file >> group;
    EXPECT_EQ(group, pid); // pkexec leads a group of its own, the package manager inside it
    EXPECT_NE(group, getpgrp());
}

// A stop that gives up waiting (the prompt left open, or a package manager
// that takes too long) leaves the package where it is until the child has
// ended: root may still have to read it, and a path freed now could be made
// again by another user for root to read instead.
TEST_F(PrivilegedInstallTest, AStopThatGivesUpKeepsThePackageUntilTheChildEnds) {
    const std::string dir = dir_.path().string();
    pkexec_at("sbin/pkexec", "while [ ! -e \"" + dir + "/gate\" ]; do sleep 0.05; done");
    package_manager("apt-get", "for last; do :; done; cp \"$last\" \"" + dir + "/installed\"");
    std::stop_source stop;
    auto outcome = run_privileged_install(
        {"apt-get", "install"}, package(), [&](Phase, double) { stop.request_stop(); },
        tool_directories_, stop.get_token(), no_run_log(), std::chrono::milliseconds(300));
    EXPECT_EQ(outcome.failure, InstallFailure::cancelled());

    // Still waiting for its prompt, so the package and its folder stay.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "work dir/quil-drift_1.0.deb"));

    std::ofstream(dir_ / "gate");
    for (int i = 0; i < 200 && std::filesystem::exists(dir_ / "work dir"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(test_support::read_file(dir_ / "installed"), kPackageBytes);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "work dir")); // gone once the child ended
}

TEST_F(PrivilegedInstallTest, NothingStartsOnceAStopIsRequested) {
    std::stop_source stop;
    stop.request_stop();
    auto outcome = run_privileged_install(
        {"apt-get", "install"}, package(), [](Phase, double) {}, tool_directories_,
        stop.get_token());
    EXPECT_EQ(outcome.kind, PrivilegedInstallOutcome::Kind::Failed);
    EXPECT_EQ(outcome.failure, InstallFailure::cancelled());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "pkexec-args"));
}
