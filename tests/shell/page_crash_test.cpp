// A web process that dies under the real page while a real run goes on:
// the page comes back and shows the run as it stands.
#include "loopback_commands.h"
#include "page_session.h"
#include "support/files.h"
#include "support/https_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace page_files {
extern const std::span<const embedded::File> page;
}

using nlohmann::json;

namespace {

namespace fs = std::filesystem;

// The package path the loopback server answers. SetUp serves the file there, and the test injects
// a stall on the same path.
constexpr const char* kAppImagePath = "/downloads/linux/QuilDrift-1.3.31.AppImage";

// Kills the web content processes of this test process, as a crash would.
int kill_web_processes() {
    int killed = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only all-digit entries are processes; names such as "self" or "sys" are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process that ends between listing and reading leaves `line` empty, so the `rfind`
        // below fails and the entry is skipped.
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The name in stat is in parentheses and may itself contain ')', so the last ')' marks
        // where the fixed fields begin. The kernel cuts that name to 15 characters, which is why
        // the match uses the shortened form.
        std::size_t close = line.rfind(')');
        if (close == std::string::npos || line.find("(WebKitWebProces)") == std::string::npos)
            continue;
        // The fields after the name: state, then the parent's id.
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        // Only children of this test process are killed, so other programs' web processes stay
        // untouched. The count lets the caller tell whether a crash happened at all.
        if (parent == getpid() && kill(std::stoi(name), SIGKILL) == 0)
            ++killed;
    }
    return killed;
}

class PageCrashTest : public testing::Test {
protected:
    void SetUp() override {
        // HOME, XDG_DATA_HOME and TMPDIR all point into the sandbox, so the real run writes
        // nothing outside it.
        env_.set("HOME", (sandbox_ / "home").string())
            .set("XDG_DATA_HOME", (sandbox_ / "data").string())
            .set("TMPDIR", (sandbox_ / "tmp").string());
        fs::create_directories(sandbox_ / "home");
        fs::create_directories(sandbox_ / "tmp");
        sandbox_.write("os-release", "ID=debian\nPRETTY_NAME=\"Debian GNU/Linux 12\"\n");
        // The padding makes the file large enough that the stall injected after 150000 bytes falls
        // part-way through the download.
        const std::string appimage = "\x7F"
                                     "ELF AppImage " +
                                     std::string(400000, 'a');
        server_.put(kAppImagePath, appimage);
        // Size and sha256 come from the same bytes the server holds, so the run's check passes
        // once the whole file arrives.
        json manifest = {{"version", "1.3.31"},
                         {"packages",
                          {{"appimage",
                            {{"file", "QuilDrift-1.3.31.AppImage"},
                             {"size", appimage.size()},
                             {"sha256", test_support::sha256_hex(appimage)}}}}}};
        server_.put("/downloads/linux/manifest.json", manifest.dump());
    }

    // The page's own text for a phase, in the page's language.
    std::string status_text(shell_test::PageSession& session, const std::string& phase) {
        return session
            .js("return (await import('./js/i18n.js')).strings.progress.linuxStatuses." + phase)
            .get<std::string>();
    }

    // Crashes the page and waits for a fresh one whose current screen
    // matches `selector`.
    bool crash_and_wait_for(shell_test::PageSession& session, const std::string& selector) {
        // A freshly loaded page lacks this flag, so the wait below can tell the reloaded document
        // from the one that was killed.
        session.js("window.beforeCrash = true; return null");
        // No web process to kill means no crash took place, so the method fails at once instead of
        // waiting a minute.
        if (kill_web_processes() == 0)
            return false;
        // The 60 s limit is above the default 20000 ms, because the shell must first notice the
        // crash and then load the page again.
        return shell_test::spin_until(
            [&] {
                return session.js("return window.beforeCrash === undefined && "
                                  "!!document.querySelector('[data-stage] > " +
                                  selector + ".is-active')") == true;
            },
            60000);
    }

    test_support::TempDir sandbox_;
    test_support::ScopedEnv env_;
    test_support::HttpsServer server_;
    std::shared_ptr<setup::SetupState> state_ = std::make_shared<setup::SetupState>();
};

TEST_F(PageCrashTest, AReloadedPageShowsTheRunInProgressThenItsResult) {
    // The download stalls part-way, long enough for a crash and a reload.
    server_.inject(kAppImagePath, test_support::HttpFault::stalled_after(150000, 8));
    // There are no tools and no extra tool directory; applications go into a sandbox folder.
    shell_test::LoopbackMachine machine{
        server_.download_server(), sandbox_ / "os-release", {}, sandbox_ / "applications"};
    shell_test::PageSession session(
        launch_mode::LaunchMode::Install, page_files::page, [&](setup::ShellServices& services) {
            return shell_test::make_loopback_commands(machine, state_, services);
        });
    ASSERT_TRUE(shell_test::spin_until([&] {
        return session.js("return !!document.querySelector("
                          "'[data-stage] > .screen--welcome.is-active [data-install]')") == true;
    }));
    session.js("document.querySelector('[data-stage] > .screen--welcome.is-active "
               "[data-install]').click(); return null");
    // The wait lasts until the record says downloading with a fraction other than exactly 0.0.
    // That puts the crash mid-download rather than before any bytes arrive. The test matches
    // against the serialized JSON text.
    ASSERT_TRUE(shell_test::spin_until([&] {
        auto progress = state_->run_record.get().progress;
        return progress && progress->find("downloading") != std::string::npos &&
               progress->find("\"fraction\":0.0}") == std::string::npos;
    }));

    ASSERT_TRUE(crash_and_wait_for(session, ".screen--progress"));
    EXPECT_TRUE(state_->install_running.load()); // the run went on meanwhile
    // The reloaded page must rebuild its status line from the run record, in the page's own
    // wording for the phase.
    EXPECT_EQ(session.js("return document.querySelector('[data-stage] > .screen--progress "
                         "[data-status]').textContent"),
              status_text(session, "downloading"));
    // While a run is going on, the page keeps the body locked; the new page must restore that lock
    // from the record.
    EXPECT_EQ(session.js("return document.body.classList.contains('is-locked')"), true);

    // The stall ends, the run finishes, and the result survives a crash too.
    ASSERT_TRUE(shell_test::spin_until(
        [&] { return state_->run_record.get().finished.has_value(); }, 60000));
    // The finished record is compared as exact JSON text, so key order and the spelling of nulls
    // both matter.
    EXPECT_EQ(state_->run_record.get().finished,
              R"({"ok":true,"errorKind":null,"message":null,"notice":null})");
    ASSERT_TRUE(crash_and_wait_for(session, ".screen--success"));
    // Once the run has finished, the reloaded success screen is not locked.
    EXPECT_EQ(session.js("return document.body.classList.contains('is-locked')"), false);
}

} // namespace
