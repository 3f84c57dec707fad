#include "engine/process/tool_lookup.h"

#include "engine/process/child_process.h"
#include "engine/text.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace linux_setup {
namespace {

constexpr const char* kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

// A regular file (through symbolic links) that someone may execute.
bool is_executable_file(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return false;
    return S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

std::string search_path() {
    const char* path = std::getenv("PATH");
    if (path == nullptr || !is_valid_utf8(path))
        return kDefaultSearchPath;
    return path;
}

} // namespace

const std::vector<std::filesystem::path>& fixed_tool_directories() {
    static const std::vector<std::filesystem::path> directories = {"/usr/sbin", "/sbin", "/usr/bin",
                                                                   "/bin"};
    return directories;
}

bool tool_available(std::string_view name,
                    const std::vector<std::filesystem::path>& fixed_directories) {
    for (const std::string& entry : split(search_path(), ':')) {
        std::string candidate = entry.empty() ? std::string(name) : entry + "/" + std::string(name);
        if (is_executable_file(candidate))
            return true;
    }
    for (const std::filesystem::path& directory : fixed_directories) {
        if (is_executable_file((directory / name).string()))
            return true;
    }
    return false;
}

bool libfuse_available(const std::vector<std::string>& ldconfig_programs) {
    for (const std::string& program : ldconfig_programs) {
        if (std::optional<std::string> listing = capture_output(program, {"-p"}))
            return listing->find("libfuse.so.2") != std::string::npos;
    }
    return false;
}

} // namespace linux_setup
