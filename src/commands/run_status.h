#pragma once

#include "commands/event_sink.h"
#include "commands/setup_state.h"

#include <memory>
#include <nlohmann/json.hpp>

namespace setup {

// Hands a run's events on and keeps the last of each kind in the state's run
// record, so that a page that loads again (after its web process crashed)
// can show where the run stands instead of a blank or a fresh welcome.
class RecordingEventSink : public EventSink {
public:
    RecordingEventSink(std::shared_ptr<EventSink> next, std::shared_ptr<SetupState> state);
    void emit(std::string_view event, std::string payload) override;

private:
    std::shared_ptr<EventSink> next_;
    std::shared_ptr<SetupState> state_;
};

// The answer of the `run_status` command: {"running", "progress", "finished"},
// where "running" is true from an accepted start_install until its finished
// event, and the other two are the payloads of the latest run's last
// progress event and of its finished event, or null.
nlohmann::ordered_json run_status(const SetupState& state);

} // namespace setup
