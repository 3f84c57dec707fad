#include "startup_environment.h"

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
    const char* text = product::kRefusalMessage;
    std::size_t left = sizeof product::kRefusalMessage - 1;
    while (left > 0) {
        ssize_t written = write(STDERR_FILENO, text, left);
        if (written <= 0)
            return;
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

} // namespace setup_main
