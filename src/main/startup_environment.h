#pragma once

namespace setup_main {

// Turns off the web engine's DMA-BUF renderer unless the user already chose
// a value. Must run before any toolkit or engine start-up and before any
// other thread exists; programs started later inherit the setting.
void prepare_webview_environment();

// The one message the program writes, on standard error.
void write_refusal();

} // namespace setup_main
