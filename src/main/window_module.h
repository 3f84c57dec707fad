#pragma once

namespace setup_main {

// The entry of the window module: the whole program once GTK and WebKitGTK
// are there. Answers the process's exit status.
using WindowEntry = int (*)(int argc, char** argv);

// Loads the window module from the executable's own folder and answers its
// entry; nothing when the module or a library it needs (WebKitGTK above all)
// cannot be loaded. The module stays loaded for the rest of the process:
// GTK and GLib cannot be unloaded once they have started.
WindowEntry load_window_module();

} // namespace setup_main
