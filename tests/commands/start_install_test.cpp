#include "commands/command_surface.h"
#include "commands/command_test_support.h"
#include "engine/manifest/manifest_fetch.h"

#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace setup {
namespace {

using nlohmann::json;

// A real install run whose manifest fetch waits until the test opens the
// gate, so the run is certainly still going while the test calls commands.
// The fetch then goes to a server that is not there, and the run fails.
class CommandStartInstallRun : public ::testing::Test {
protected:
    CommandStartInstallRun()
        : gate_(opened_.get_future().share()),
          profiles_(linux_setup::DetectionSources{[gate = gate_, server = unreachable()] {
                                                      gate.wait();
                                                      return linux_setup::fetch_manifest(server);
                                                  },
                                                  {},
                                                  [](std::string_view) { return false; }}) {
        InstallEnvironment environment;
        environment.profiles = &profiles_;
        environment.open_run_log = {}; // these runs fail on purpose; no one reads about them
        surface_.emplace(state_, shell_, environment);
    }
    ~CommandStartInstallRun() override {
        // A run still waiting must not outlive the profile source it uses.
        open_gate();
        for (int i = 0; i < 6000 && state_->install_running.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    static linux_setup::DownloadServer unreachable() {
        linux_setup::DownloadServer server;
        server.host = "127.0.0.1:" + std::to_string(testing::unused_loopback_port());
        return server;
    }
    void open_gate() {
        if (!gate_open_) {
            gate_open_ = true;
            opened_.set_value();
        }
    }
    CommandResult call(const std::string& command, const json& args = json::object()) {
        return testing::answer_of(
            [&](CommandReply reply) { surface_->invoke(command, args, reply); });
    }

    std::promise<void> opened_;
    std::shared_future<void> gate_;
    bool gate_open_ = false;
    linux_setup::SystemProfileCache profiles_;
    std::shared_ptr<SetupState> state_ = std::make_shared<SetupState>();
    testing::FakeShell shell_;
    std::optional<CommandSurface> surface_;
};

TEST_F(CommandStartInstallRun, OneRunAtATimeAndTheWindowStaysWhileItGoes) {
    const json options =
        json::parse(R"({"options":{"installDir":"/opt/x","desktopShortcut":true}})");
    auto first = call("start_install", options);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first.value().is_null());

    auto second = call("start_install", json{{"options", nullptr}});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "installation is already running");
    EXPECT_EQ(state_->install_dir.get(), "/opt/x");

    auto exit_during = call("exit_setup");
    ASSERT_TRUE(exit_during);
    EXPECT_TRUE(exit_during.value().is_null());
    EXPECT_TRUE(shell_.quit_statuses.empty());

    open_gate();
    ASSERT_TRUE(shell_.sink->wait_for("setup://finished"));
    EXPECT_FALSE(state_->install_running.load());
    const auto events = shell_.sink->events();
    const json finished = json::parse(events.back().second);
    EXPECT_EQ(finished["ok"], false);
    EXPECT_EQ(finished["errorKind"], "network");

    auto exit_after = call("exit_setup");
    ASSERT_TRUE(exit_after);
    EXPECT_EQ(shell_.quit_statuses, std::vector<int>{0});

    // The run has ended, so the page's retry starts a new one.
    auto retry = call("start_install", options);
    ASSERT_TRUE(retry) << retry.error();
    ASSERT_TRUE(shell_.sink->wait_for("setup://finished", 2));
}

// The run, on its own thread, updates the shared state before the finished
// event goes out: a page that answers the event at once with launch_app,
// start_install or run_status must already see the outcome.
TEST_F(CommandStartInstallRun, TheStateChangesBeforeTheFinishedEvent) {
    struct StateAtFinish : testing::RecordingSink {
        explicit StateAtFinish(std::shared_ptr<SetupState> state) : state(std::move(state)) {}
        void emit(std::string_view event, std::string payload) override {
            if (event == "setup://finished") {
                running = state->install_running.load();
                target = state->launch_target.get();
                recorded = state->run_record.get().finished;
            }
            RecordingSink::emit(event, std::move(payload));
        }
        std::shared_ptr<SetupState> state;
        std::optional<bool> running;
        std::optional<std::string> target = "unset";
        std::optional<std::string> recorded;
    };
    auto sink = std::make_shared<StateAtFinish>(state_);
    shell_.sink = sink;
    state_->launch_target.set("/usr/bin/quil-drift"); // from an earlier run

    ASSERT_TRUE(call("start_install", json{{"options", nullptr}}));
    open_gate();
    ASSERT_TRUE(sink->wait_for("setup://finished"));
    EXPECT_EQ(sink->running, false);
    EXPECT_EQ(sink->target, std::nullopt);
    // Kept for a page that asks for the run's status after seeing the event.
    EXPECT_EQ(sink->recorded, sink->events().back().second);
}

} // namespace
} // namespace setup
