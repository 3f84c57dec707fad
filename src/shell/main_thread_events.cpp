#include "main_thread_events.h"

namespace shell {

MainThreadEvents::MainThreadEvents(GMainContext* context)
    : context_(g_main_context_ref(context != nullptr ? context : g_main_context_default())) {}

void MainThreadEvents::attach(Deliver deliver) {
    deliver_ = std::move(deliver);
}

void MainThreadEvents::detach() {
    deliver_ = nullptr;
}

void MainThreadEvents::emit(std::string_view event, std::string payload) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({std::string(event), std::move(payload)});
        if (drain_scheduled_)
            return;
        drain_scheduled_ = true;
    }
    // One drain at a time, holding the sink alive until it has run: the
    // queue is handed over whole, so order is kept however the threads race.
    base::OwnedBy<GSource, g_source_unref> source(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source.get(), &MainThreadEvents::drain,
        new std::shared_ptr<MainThreadEvents>(shared_from_this()),
        [](gpointer data) { delete static_cast<std::shared_ptr<MainThreadEvents>*>(data); });
    g_source_attach(source.get(), context_.get());
}

gboolean MainThreadEvents::drain(gpointer data) {
    MainThreadEvents& self = **static_cast<std::shared_ptr<MainThreadEvents>*>(data);
    std::vector<PendingEvent> batch;
    {
        std::lock_guard lock(self.mutex_);
        batch.swap(self.queue_);
        self.drain_scheduled_ = false;
    }
    if (self.deliver_ && !batch.empty())
        self.deliver_(batch);
    return G_SOURCE_REMOVE;
}

} // namespace shell
