#include "commands/worker_job.h"

#include "base/text.h"

#include <exception>
#include <gio/gio.h>
#include <optional>
#include <utility>

namespace setup {
namespace {

// One job: its work is done on the worker, its answer given on the caller's
// main context.
struct WorkerJob {
    std::string name;
    std::function<CommandResult()> work;
    CommandReply done;
    std::optional<CommandResult> result;
};

CommandResult complete(WorkerJob& job) {
    try {
        return job.work();
    } catch (const std::exception& error) {
        return base::fail(job.name + " did not complete: " + base::to_valid_utf8(error.what()));
    } catch (...) {
        return base::fail(job.name + " did not complete");
    }
}

void run_job(GTask* task, gpointer, gpointer task_data, GCancellable*) {
    auto* job = static_cast<WorkerJob*>(task_data);
    job->result = complete(*job);
    g_task_return_boolean(task, TRUE);
}

void job_finished(GObject*, GAsyncResult* async_result, gpointer) {
    auto* job = static_cast<WorkerJob*>(g_task_get_task_data(G_TASK(async_result)));
    // Take everything out of the job: the task may be finalised on the worker,
    // and the reply's captures belong to the main thread.
    CommandReply done = std::exchange(job->done, nullptr);
    std::optional<CommandResult> result = std::exchange(job->result, std::nullopt);
    if (!result)
        result = base::fail(job->name + " did not complete");
    done(std::move(*result));
}

} // namespace

void answer_from_worker(std::string job, std::function<CommandResult()> work, CommandReply done) {
    auto* data = new WorkerJob{std::move(job), std::move(work), std::move(done), {}};
    GTask* task = g_task_new(nullptr, nullptr, job_finished, nullptr);
    g_task_set_task_data(task, data, [](gpointer owned) { delete static_cast<WorkerJob*>(owned); });
    g_task_run_in_thread(task, run_job);
    g_object_unref(task);
}

} // namespace setup
