#include "shell_settings.h"

#include <webkit2/webkit2.h>

namespace shell {

void apply_engine_settings(WebKitSettings* settings, bool automation) {
    // The inspector would reach the page's bridge from outside; only a build
    // made for automated tests has it.
    webkit_settings_set_enable_developer_extras(settings, automation ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The hardware-acceleration policy stays the engine's default ("always").
    // Measured with the real page on a machine without a GPU (software
    // rendering, DMA-BUF renderer off): forcing "never" drew the same number
    // of frames (18-22 against 19-21 per second) at the same processor cost
    // (41-51 against 42-49 ms per frame) and the same picture, so it buys
    // nothing there, while a desktop with a GPU only gains from acceleration.
}

} // namespace shell
