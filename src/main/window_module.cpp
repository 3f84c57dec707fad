#include "window_module.h"

#include "product.h"

#include <climits>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace setup_main {
namespace {

// The folder of the running executable, with its trailing slash; the
// kernel's link follows every symbolic link and relative start.
std::string executable_folder() {
    char buffer[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer)
        return {};
    std::string path(buffer, static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1);
}

} // namespace

WindowEntry load_window_module() {
    std::string folder = executable_folder();
    if (folder.empty())
        return nullptr;
    std::string module = folder + product::kWindowModuleFile;
    // Binding every symbol now would look up all of WebKit's at start;
    // a missing library fails the load either way.
    void* handle = ::dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr)
        return nullptr;
    return reinterpret_cast<WindowEntry>(::dlsym(handle, product::kWindowEntrySymbol));
}

} // namespace setup_main
