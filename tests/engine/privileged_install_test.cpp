#include "engine/install/privileged_install.h"
#include "engine/process/tool_lookup.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using namespace linux_setup;
using test_support::ScopedEnv;
using test_support::TempDir;

namespace {

struct Report {
    Phase phase;
    double fraction;
};

// A pkexec stand-in first on PATH: no person can answer a polkit dialog in a
// test, so it records its arguments and then runs them as they are, the way
// pkexec does once authorised. Everything after it is real.
class PrivilegedInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.script("bin/pkexec", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                      (dir_ / "pkexec-args").string() + "\"\nexec \"$@\"");
        env_.set("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin");
    }

    // A package manager stand-in named `name` whose body is `script`.
    void package_manager(const std::string& name, const std::string& script) {
        dir_.script("bin/" + name, script);
    }

    PrivilegedInstallOutcome run(const std::vector<std::string>& command,
                                 const std::string& package = "/tmp/pkg dir/quil-drift_1.0.deb") {
        return run_privileged_install(command, package, [this](Phase phase, double fraction) {
            reports_.push_back({phase, fraction});
        });
    }

    std::vector<std::string> pkexec_arguments() const {
        std::ifstream in(dir_ / "pkexec-args");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    TempDir dir_;
    ScopedEnv env_;
    std::vector<Report> reports_;
};

} // namespace

TEST_F(PrivilegedInstallTest, InstalledPassesTheCommandWordsAndPackageAsSeparateArguments) {
    package_manager("apt-get", "exit 0");
    auto outcome = run({"apt-get", "install", "-y", "--allow-downgrades"});
    EXPECT_EQ(outcome.kind, PrivilegedInstallOutcome::Kind::Installed);
    EXPECT_EQ(pkexec_arguments(),
              (std::vector<std::string>{"apt-get", "install", "-y", "--allow-downgrades",
                                        "/tmp/pkg dir/quil-drift_1.0.deb"}));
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
    };
    for (const Case& c : cases) {
        package_manager("zypper", c.script);
        auto outcome = run({"zypper", "--non-interactive", "install", "--allow-unsigned-rpm"});
        ASSERT_EQ(outcome.kind, PrivilegedInstallOutcome::Kind::Failed) << c.script;
        EXPECT_EQ(outcome.failure->kind, FailureKind::Exit);
        EXPECT_EQ(outcome.failure->message, c.message) << c.script;
    }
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

TEST_F(PrivilegedInstallTest, PkexecOnlyInAFixedDirectoryCannotBeStarted) {
    TempDir sbin;
    sbin.script("pkexec", "exit 0");
    env_.set("PATH", "/usr/bin:/bin");
    ASSERT_TRUE(tool_available("pkexec", {sbin.path()})); // detection would accept it
    auto outcome = run({"apt-get", "install", "-y", "--allow-downgrades"});
    ASSERT_EQ(outcome.kind, PrivilegedInstallOutcome::Kind::Failed);
    EXPECT_EQ(outcome.failure->kind, FailureKind::Launch);
    EXPECT_NE(outcome.failure->message.find("No such file"), std::string::npos)
        << outcome.failure->message;
}

TEST_F(PrivilegedInstallTest, ProgressCreepsWhileWaiting) {
    package_manager("apt-get", "sleep 2");
    auto outcome = run({"apt-get", "install", "-y", "--allow-downgrades"});
    ASSERT_EQ(outcome.kind, PrivilegedInstallOutcome::Kind::Installed);
    ASSERT_GE(reports_.size(), 4u);
    bool seen_installing = false;
    for (size_t i = 1; i < reports_.size(); ++i) {
        EXPECT_GE(reports_[i].fraction, reports_[i - 1].fraction);
        EXPECT_GT(reports_[i].fraction, 0.78);
        EXPECT_LT(reports_[i].fraction, 0.97);
        if (reports_[i].phase == Phase::Installing)
            seen_installing = true;
        else
            EXPECT_FALSE(seen_installing) << "elevating again after installing";
    }
    EXPECT_EQ(reports_[1].phase, Phase::Elevating);
    EXPECT_TRUE(seen_installing);
}
