#include "shell_settings.h"

#include <webkit2/webkit2.h>

namespace shell {

void apply_engine_settings(WebKitSettings* settings, bool automation) {
    // The inspector would reach the page's bridge from outside; only a build
    // made for automated tests has it.
    webkit_settings_set_enable_developer_extras(settings, automation ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
}

} // namespace shell
