#pragma once

#include "base/glib_ownership.h"
#include "commands/event_sink.h"

#include <functional>
#include <glib.h>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace shell {

// One event on its way to the page.
struct PendingEvent {
    std::string name;
    std::string payload;
};

// Carries events from any thread to the main loop, where they are handed on
// in the order they were emitted. Threads of an install run keep their own
// reference, so the sink outlives the window; after detach() it drops what
// arrives.
class MainThreadEvents : public setup::EventSink,
                         public std::enable_shared_from_this<MainThreadEvents> {
public:
    using Deliver = std::function<void(const std::vector<PendingEvent>&)>;

    // `context` is the main loop's context (nullptr: the default one).
    explicit MainThreadEvents(GMainContext* context = nullptr);

    // Where the events go from now on; called on the main thread.
    void attach(Deliver deliver);
    void detach();

    void emit(std::string_view event, std::string payload) override;

private:
    static gboolean drain(gpointer data);

    base::OwnedBy<GMainContext, g_main_context_unref> context_;
    std::mutex mutex_;
    std::vector<PendingEvent> queue_;
    bool drain_scheduled_ = false;
    // Only touched on the main thread.
    Deliver deliver_;
};

} // namespace shell
