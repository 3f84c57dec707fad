/*
 * Builds the fixture page's command handler: one lambda that picks a behaviour by command name and
 * answers through the CommandReply it is handed, either at once, from a main-loop timer, or after
 * starting a detached thread. The lambda holds `services` by reference, so that object must
 * outlive the handler.
 */
#include "fixture_commands.h"

#include <cstdlib>
#include <fstream>
#include <glib.h>
#include <thread>

namespace shell_test {

shell::CommandHandler make_fixture_commands(std::shared_ptr<setup::SetupState>,
                                            setup::ShellServices& services) {
    return [&services](const std::string& command, const nlohmann::json& args,
                       setup::CommandReply reply) {
        using Answer = nlohmann::ordered_json;
        if (command == "echo") {
            Answer answer = Answer::object();
            answer["command"] = command;
            // Round-tripping through dump puts the keys in nlohmann::json's sorted order, so echo
            // answers keys alphabetically whatever order the page sent.
            answer["args"] = Answer::parse(args.dump());
            reply(answer);
        } else if (command == "fail") {
            reply(base::fail(std::string(kFailText)));
        } else if (command == "later") {
            // The timer callback is a captureless lambda, so the reply moves to the heap; the
            // callback takes it back into a unique_ptr, answers once and frees it, and
            // G_SOURCE_REMOVE stops the timer after that single run.
            auto* pending = new setup::CommandReply(std::move(reply));
            g_timeout_add(
                50,
                [](gpointer data) {
                    std::unique_ptr<setup::CommandReply> owned(
                        static_cast<setup::CommandReply*>(data));
                    (*owned)(Answer{{"late", true}});
                    return G_SOURCE_REMOVE;
                },
                pending);
        } else if (command == "emit") {
            // A missing count means zero events. The reply below goes out at once, before the
            // thread has necessarily emitted anything.
            int count = args.value("count", 0);
            std::thread([events = services.events(), count] {
                for (int i = 0; i < count; ++i)
                    events->emit("setup://progress", nlohmann::json{{"index", i}}.dump());
            }).detach();
            reply(Answer(nullptr));
        } else if (command == "exit_setup") {
            // The answer is sent before quitting so the page's promise is settled first.
            reply(Answer(nullptr));
            services.quit(0);
        } else if (command == "loaded") {
            if (const char* log = std::getenv("SETUP_TEST_LOAD_LOG"))
                std::ofstream(log, std::ios::app) << "loaded " << args.dump() << "\n";
            reply(Answer(nullptr));
        } else if (command == "quit_with") {
            reply(Answer(nullptr));
            services.quit(args.value("status", 0));
        } else {
            reply(base::fail("command " + command + " not found"));
        }
    };
}

} // namespace shell_test
