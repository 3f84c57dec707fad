#include "shell_settings.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <webkit2/webkit2.h>

namespace shell {

void apply_engine_settings(WebKitSettings* settings, bool automation) {
    // The inspector would reach the page's bridge from outside; only a build
    // made for automated tests has it.
    webkit_settings_set_enable_developer_extras(settings, automation ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (const char* p = getenv("XX_HWACCEL")) {
        if (std::string_view(p) == "never")
            webkit_settings_set_hardware_acceleration_policy(
                settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        if (std::string_view(p) == "always")
            webkit_settings_set_hardware_acceleration_policy(
                settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
        fprintf(stderr, "policy %d\n",
                (int)webkit_settings_get_hardware_acceleration_policy(settings));
    }
}

} // namespace shell
