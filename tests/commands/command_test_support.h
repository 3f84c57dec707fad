#pragma once

#include "commands/event_sink.h"
#include "commands/shell_services.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <glib.h>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace setup::testing {

// Records the install run's events, from whatever thread emits them.
class RecordingSink : public EventSink {
public:
    void emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), std::move(payload));
        changed_.notify_all();
    }
    // Waits (bounded) until `count` events of that name arrived; false if
    // they did not.
    bool wait_for(std::string_view event, std::size_t count = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
            std::size_t seen = 0;
            for (const auto& recorded : events_)
                seen += recorded.first == event ? 1 : 0;
            return seen >= count;
        });
    }
    std::vector<std::pair<std::string, std::string>> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, std::string>> events_;
};

// The window shell's part, without a window: the folder dialog answers what
// the test set up, quitting is recorded.
class FakeShell : public ShellServices {
public:
    void choose_folder(std::optional<std::string> start_folder,
                       std::function<void(std::optional<std::string>)> done) override {
        dialog_starts.push_back(std::move(start_folder));
        done(dialog_answer);
    }
    void quit(int status) override { quit_statuses.push_back(status); }
    std::shared_ptr<EventSink> events() override { return sink; }

    std::optional<std::string> dialog_answer;
    std::vector<std::optional<std::string>> dialog_starts;
    std::vector<int> quit_statuses;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

// Runs the default main loop until the command has answered. A command that
// never answers fails the test instead of hanging it.
template <typename Invoke> CommandResult answer_of(Invoke&& invoke) {
    std::optional<CommandResult> answer;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    invoke([&](CommandResult result) {
        answer.emplace(std::move(result));
        g_main_loop_quit(loop);
    });
    if (!answer) {
        guint give_up = g_timeout_add_seconds(
            120,
            [](gpointer data) {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            },
            loop);
        g_main_loop_run(loop);
        if (answer)
            g_source_remove(give_up);
    }
    g_main_loop_unref(loop);
    if (!answer)
        return base::fail(std::string("the command never answered"));
    return std::move(*answer);
}

// A loopback port that nothing listens on: bound once to learn a free
// number, then released.
inline std::uint16_t unused_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace setup::testing
