// The program's entry. It needs nothing but the C and C++ run-time, so it
// runs on a machine without WebKitGTK and can say so itself; the window and
// everything else are in the window module it loads.
#include "main/startup_environment.h"
#include "main/window_module.h"

int main(int argc, char** argv) {
    // Before any library of the toolkit or the engine is even loaded.
    setup_main::prepare_webview_environment();
    setup_main::drop_tls_key_log();
    setup_main::WindowEntry entry = setup_main::load_window_module();
    if (entry == nullptr) {
        setup_main::write_refusal();
        return 1;
    }
    return entry(argc, argv);
}
