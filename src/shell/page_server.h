#pragma once

#include "embedded_file.h"

#include <span>

typedef struct _WebKitWebContext WebKitWebContext;

namespace shell {

// Serves `page` under the shell's own scheme in `context`. The files must
// live as long as the program (they are the executable's own data).
void serve_page(WebKitWebContext* context, std::span<const embedded::File> page);

} // namespace shell
