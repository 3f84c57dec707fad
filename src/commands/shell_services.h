#pragma once

#include "base/result.h"
#include "commands/event_sink.h"

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace setup {

// A command's answer: one JSON value (members keep the order they were added
// in), or a plain error text for the page.
using CommandResult = base::Result<nlohmann::ordered_json, std::string>;
// Delivers a command's answer. Must be called on the main thread, exactly once.
using CommandReply = std::function<void(CommandResult)>;

// What the commands need from the window shell. Implemented over GTK by the
// shell and by fakes in tests. All calls are made on the main thread.
class ShellServices {
public:
    virtual ~ShellServices() = default;

    // Lets the user pick one folder, starting in `start_folder` when given;
    // `done` receives the folder's local path as the file system spells it
    // (not converted to UTF-8), or nothing when the dialog was cancelled.
    virtual void choose_folder(std::optional<std::string> start_folder,
                               std::function<void(std::optional<std::string>)> done) = 0;
    // Ends the event loop; the process then exits with `status`.
    virtual void quit(int status) = 0;
    // Where install-run events go ("setup://progress", "setup://finished").
    virtual std::shared_ptr<EventSink> events() = 0;
};

} // namespace setup
