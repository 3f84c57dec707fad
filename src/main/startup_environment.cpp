#include "startup_environment.h"

#include "product.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <unistd.h>

namespace setup_main {
namespace {

// The program's starter runs this before the libraries of the rest of the
// program are loaded, so it makes do with the C library alone.
void write_to_stderr(std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace

void prepare_webview_environment() {
    if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") == nullptr)
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
}

void drop_tls_key_log() {
    unsetenv("SSLKEYLOGFILE");
}

void close_remote_inspector() {
    unsetenv("WEBKIT_INSPECTOR_SERVER");
    unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
}

void write_refusal() {
    write_to_stderr(product::kRefusalMessage);
}

void write_page_crash_message() {
    write_to_stderr(product::kPageCrashMessage);
}

} // namespace setup_main
