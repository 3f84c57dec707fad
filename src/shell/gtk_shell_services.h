#pragma once

#include "commands/shell_services.h"
#include "shell/main_thread_events.h"

#include <memory>

namespace shell {

// The shell's services for the commands, over GTK and the main loop.
class GtkShellServices : public setup::ShellServices {
public:
    GtkShellServices();

    void choose_folder(std::optional<std::string> start_folder,
                       std::function<void(std::optional<std::string>)> done) override;
    void quit(int status) override;
    std::shared_ptr<setup::EventSink> events() override;

    // The same sink, with the shell's own view of it.
    const std::shared_ptr<MainThreadEvents>& main_thread_events() const { return events_; }

    // Runs the main loop until quit() or the window's end; answers the status.
    int run();

private:
    std::shared_ptr<MainThreadEvents> events_;
    int exit_status_ = 0;
    bool quit_requested_ = false;
};

} // namespace shell
