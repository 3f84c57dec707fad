#include "engine/process/tool_lookup.h"

#include "base/text.h"
#include "engine/process/child_process.h"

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
    if (path == nullptr || !base::is_valid_utf8(path))
        return kDefaultSearchPath;
    return path;
}

} // namespace

const std::vector<std::filesystem::path>& fixed_tool_directories() {
    static const std::vector<std::filesystem::path> directories = {"/usr/sbin", "/sbin", "/usr/bin",
                                                                   "/bin"};
    return directories;
}

std::optional<std::filesystem::path>
find_tool(std::string_view name, const std::vector<std::filesystem::path>& fixed_directories) {
    for (const std::string& entry : base::split(search_path(), ':')) {
        std::string candidate = entry.empty() ? std::string(name) : entry + "/" + std::string(name);
        if (is_executable_file(candidate)) {
            // Started later by this path, so it must not depend on PATH or on
            // the current directory staying as they are.
            std::error_code error;
            std::filesystem::path absolute = std::filesystem::absolute(candidate, error);
            if (!error)
                return absolute;
            return std::filesystem::path(".") / candidate;
        }
    }
    for (const std::filesystem::path& directory : fixed_directories) {
        if (is_executable_file((directory / name).string()))
            return directory / name;
    }
    return std::nullopt;
}

bool tool_available(std::string_view name,
                    const std::vector<std::filesystem::path>& fixed_directories) {
    return find_tool(name, fixed_directories).has_value();
}

std::optional<std::filesystem::path>
find_system_tool(std::string_view name,
                 const std::vector<std::filesystem::path>& fixed_directories) {
    for (const std::filesystem::path& directory : fixed_directories) {
        if (directory.is_absolute() && is_executable_file((directory / name).string()))
            return directory / name;
    }
    for (const std::string& entry : base::split(search_path(), ':')) {
        std::filesystem::path candidate = std::filesystem::path(entry) / name;
        if (candidate.is_absolute() && is_executable_file(candidate.string()))
            return candidate;
    }
    return std::nullopt;
}

bool libfuse_available(const std::vector<std::string>& ldconfig_programs, RunLog& log) {
    for (const std::string& program : ldconfig_programs) {
        if (std::optional<std::string> listing =
                capture_output(program, {"-p"}, kHelperTimeLimit, log))
            return listing->find("libfuse.so.2") != std::string::npos;
    }
    return false;
}

} // namespace linux_setup
