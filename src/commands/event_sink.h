#pragma once

#include <string>
#include <string_view>

namespace setup {

// Where the install run's events go. The window shell forwards them to the
// page; tests record them. emit() may be called from any thread, and events
// must reach the page in the order they were emitted.
class EventSink {
public:
    virtual ~EventSink() = default;
    // `payload` is compact JSON text.
    virtual void emit(std::string_view event, std::string payload) = 0;
};

} // namespace setup
