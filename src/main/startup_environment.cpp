#include "startup_environment.h"

#include "engine/os_io.h"
#include "product.h"

#include <cstdlib>
#include <unistd.h>

namespace setup_main {

void prepare_webview_environment() {
    if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") == nullptr)
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
}

void close_remote_inspector() {
    unsetenv("WEBKIT_INSPECTOR_SERVER");
    unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
}

void write_refusal() {
    (void)linux_setup::write_all(STDERR_FILENO, product::kRefusalMessage);
}

void write_page_crash_message() {
    (void)linux_setup::write_all(STDERR_FILENO, product::kPageCrashMessage);
}

} // namespace setup_main
