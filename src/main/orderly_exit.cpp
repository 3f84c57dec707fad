/*
 * OrderlyExit keeps the first status asked for and tells the shared state to stop. It then quits
 * at once, or polls every 50 ms until the run ends or the wait limit passes. TerminationSignals
 * turns SIGTERM, SIGINT and SIGHUP into main-loop callbacks that record the first signal and pass
 * every one to a handler. die_of re-raises a signal with its default action once the loop is over.
 */
#include "main/orderly_exit.h"

#include "base/stop_limits.h"

#include <csignal>
#include <glib-unix.h>
#include <utility>

namespace setup_main {
namespace {

constexpr guint kRunCheckMs = 50;

} // namespace

OrderlyExit::OrderlyExit(std::shared_ptr<setup::SetupState> state, Quit quit)
    : state_(std::move(state)), quit_(std::move(quit)) {}

// Removes a poll still pending, so the timeout never fires with a destroyed object.
OrderlyExit::~OrderlyExit() {
    if (timer_ != 0)
        g_source_remove(timer_);
}

void OrderlyExit::request(int status) {
    // Only the first request counts; its status is the one quit_ receives.
    if (status_)
        return;
    status_ = status;
    state_->shutdown.request_stop();
    if (!state_->install_running.load()) {
        finish();
        return;
    }
    // From here on check_run decides; after kStoppedRunWaitLimit the loop ends even with the run
    // still going.
    give_up_ = std::chrono::steady_clock::now() + base::kStoppedRunWaitLimit;
    timer_ = g_timeout_add(kRunCheckMs, &OrderlyExit::check_run, this);
}

gboolean OrderlyExit::check_run(gpointer data) {
    auto& self = *static_cast<OrderlyExit*>(data);
    if (self.state_->install_running.load() && std::chrono::steady_clock::now() < self.give_up_)
        return G_SOURCE_CONTINUE;
    // Cleared before finishing, because returning G_SOURCE_REMOVE already ends this source and the
    // destructor must not remove it again.
    self.timer_ = 0;
    self.finish();
    return G_SOURCE_REMOVE;
}

void OrderlyExit::finish() {
    quit_(*status_);
}

TerminationSignals::TerminationSignals(std::function<void(int signal)> on_signal)
    : handler_(std::move(on_signal)) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // Each Watch sits on the heap, owned by watches_, so the pointer given to GLib stays valid
        // as the vector grows.
        auto watch = std::make_unique<Watch>(Watch{this, signal, 0});
        watch->source = g_unix_signal_add(signal, &TerminationSignals::on_signal, watch.get());
        watches_.push_back(std::move(watch));
    }
}

TerminationSignals::~TerminationSignals() {
    for (const auto& watch : watches_)
        g_source_remove(watch->source);
}

gboolean TerminationSignals::on_signal(gpointer data) {
    const Watch& watch = *static_cast<Watch*>(data);
    TerminationSignals& self = *watch.owner;
    // Only the first signal is kept for received(); later ones still reach the handler.
    if (self.received_ == 0)
        self.received_ = watch.signal;
    self.handler_(watch.signal);
    // Stays watched: a second signal must not kill a run that is cleaning up.
    return G_SOURCE_CONTINUE;
}

void die_of(int signal) {
    // The default action is restored first, so raise ends the process instead of reaching the GLib
    // watch.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace setup_main
