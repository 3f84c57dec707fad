#pragma once

typedef struct _WebKitSettings WebKitSettings;

namespace shell {

// The engine settings of the page's web view.
void apply_engine_settings(WebKitSettings* settings, bool automation);

} // namespace shell
