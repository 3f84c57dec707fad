#pragma once

#include "base/result.h"
#include "engine/http/download_server.h"
#include "engine/manifest/manifest.h"
#include "engine/package_format.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linux_setup {

// What detection found out about this machine, fixed for the process's life.
struct SystemProfile {
    Manifest manifest;
    std::vector<std::string> installCommand; // package-manager words, no pkexec, no package path
    std::string distributionName;
    PackageFormat format = PackageFormat::AppImage;
};

// Everything detection reads from the outside world. Production uses the
// built-in sources; tests substitute their own.
struct DetectionSources {
    std::function<base::Result<Manifest, std::string>()> fetch_manifest;
    std::vector<std::filesystem::path> os_release_files;
    std::function<bool(std::string_view tool)> tool_available;

    static DetectionSources built_in();
};

// Holds the first successful profile. Callers racing on an empty cache wait
// for each other; a failure is never cached, so the next caller tries again.
class SystemProfileCache {
public:
    explicit SystemProfileCache(DetectionSources sources);

    base::Result<SystemProfile, std::string> load();

private:
    DetectionSources sources_;
    std::mutex lock_;
    std::optional<SystemProfile> cached_;
};

// The process-wide cache, detecting with the built-in sources.
SystemProfileCache& process_profile_cache();

// The process-wide profile, detected with the built-in sources.
base::Result<SystemProfile, std::string> load_system_profile();

// ".deb · Ubuntu 24.04 LTS": the format's label and the distribution's name.
std::string method_label(const SystemProfile& profile);

} // namespace linux_setup
