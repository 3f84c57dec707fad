/*
 * Keeps what a run has shown the page and reads it back: RecordingEventSink::emit writes each
 * progress or finished payload into the shared run record before forwarding the event, and
 * run_status builds its answer from one copy of that record.
 */
#include "commands/run_status.h"

#include <utility>

namespace setup {
namespace {

using Json = nlohmann::ordered_json;

Json payload_or_null(const std::optional<std::string>& payload) {
    // Parsing without exceptions means a stored payload that is not valid JSON gives a discarded
    // value rather than a throw.
    return payload ? Json::parse(*payload, nullptr, false) : Json(nullptr);
}

} // namespace

RecordingEventSink::RecordingEventSink(std::shared_ptr<EventSink> next,
                                       std::shared_ptr<SetupState> state)
    : next_(std::move(next)), state_(std::move(state)) {}

void RecordingEventSink::emit(std::string_view event, std::string payload) {
    // Recorded before it goes out: a page that asks after seeing the event
    // never gets an older answer.
    state_->run_record.update([&](const RunRecord& held) {
        // update hands over the held record as const, so a changed copy is returned; other event
        // names return it unchanged.
        RunRecord record = held;
        if (event == "setup://progress")
            record.progress = payload;
        else if (event == "setup://finished")
            record.finished = payload;
        return record;
    });
    next_->emit(event, std::move(payload));
}

Json run_status(const SetupState& state) {
    // One locked copy keeps all three members from the same moment.
    const RunRecord record = state.run_record.get();
    Json status = Json::object();
    status["running"] = record.started && !record.finished;
    status["progress"] = payload_or_null(record.progress);
    status["finished"] = payload_or_null(record.finished);
    return status;
}

} // namespace setup
