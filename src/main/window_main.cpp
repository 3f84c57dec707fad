// The window module's entry, which the program's starter calls once the
// module and with it GTK and WebKitGTK have loaded.
#include "base/process_signals.h"
#include "main/command_wiring.h"
#include "main/run_setup.h"

namespace page_files {
extern const std::span<const embedded::File> page;
}

extern "C" __attribute__((visibility("default"))) int quil_drift_setup_window_main(int argc,
                                                                                   char** argv) {
    base::ignore_broken_pipe_signal();
    return setup_main::run_setup(argc, argv, page_files::page, setup_main::make_command_handler);
}
