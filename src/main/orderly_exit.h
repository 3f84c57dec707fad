#pragma once

#include "commands/setup_state.h"

#include <chrono>
#include <functional>
#include <glib.h>
#include <memory>
#include <optional>

namespace setup_main {

// Ends the program without leaving a run's files behind. A run in progress
// is asked to stop and waited for (it stops within a second or two, but waits
// for a package manager already running as administrator, up to its own
// bound); then `quit` ends the main loop with the status asked for.
class OrderlyExit {
public:
    using Quit = std::function<void(int status)>;

    OrderlyExit(std::shared_ptr<setup::SetupState> state, Quit quit);
    ~OrderlyExit();
    OrderlyExit(const OrderlyExit&) = delete;
    OrderlyExit& operator=(const OrderlyExit&) = delete;

    // Asks for the end with `status`; later requests change nothing.
    void request(int status);
    bool requested() const { return status_.has_value(); }

private:
    static gboolean check_run(gpointer data);
    void finish();

    std::shared_ptr<setup::SetupState> state_;
    Quit quit_;
    std::optional<int> status_;
    guint timer_ = 0;
    std::chrono::steady_clock::time_point give_up_;
};

// Watches SIGTERM, SIGINT and SIGHUP (logout, shutdown, Ctrl+C, a closed
// terminal) on the main loop, so that they end the program through
// OrderlyExit instead of killing it mid-run.
class TerminationSignals {
public:
    explicit TerminationSignals(std::function<void(int signal)> on_signal);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // The first signal that arrived, or 0.
    int received() const { return received_; }

private:
    static gboolean on_signal(gpointer data);

    struct Watch {
        TerminationSignals* owner;
        int signal;
        guint source;
    };
    std::function<void(int)> handler_;
    std::vector<std::unique_ptr<Watch>> watches_;
    int received_ = 0;
};

// Ends the process by `signal` with its default action, so that whoever
// started the program sees it die of that signal. Returns only if the
// signal did not end it.
void die_of(int signal);

} // namespace setup_main
