#include "engine/system/system_profile.h"

#include "engine/manifest/manifest_fetch.h"
#include "engine/process/tool_lookup.h"
#include "engine/system/install_method.h"
#include "engine/system/os_release.h"

#include <utility>

namespace linux_setup {

DetectionSources DetectionSources::built_in() {
    return {
        [] { return linux_setup::fetch_manifest(); },
        linux_setup::os_release_files(),
        [](std::string_view tool) { return linux_setup::tool_available(tool); },
    };
}

SystemProfileCache::SystemProfileCache(DetectionSources sources) : sources_(std::move(sources)) {}

base::Result<SystemProfile, std::string> SystemProfileCache::load() {
    // Held across the fetch and the lookups: a caller that arrives meanwhile
    // waits and then either takes the cached profile or, after a failure,
    // does the whole work again itself.
    const std::lock_guard guard(lock_);
    if (cached_)
        return *cached_;

    auto manifest = sources_.fetch_manifest();
    if (!manifest)
        return base::fail(std::move(manifest).error());

    const OsRelease os_release = read_os_release(sources_.os_release_files);
    InstallMethod method =
        choose_install_method(identifier_tokens(os_release), sources_.tool_available);

    cached_ = SystemProfile{
        std::move(manifest).value(),
        std::move(method.installCommand),
        distribution_name(os_release),
        method.format,
    };
    return *cached_;
}

SystemProfileCache& process_profile_cache() {
    static SystemProfileCache cache(DetectionSources::built_in());
    return cache;
}

base::Result<SystemProfile, std::string> load_system_profile() {
    return process_profile_cache().load();
}

std::string method_label(const SystemProfile& profile) {
    // The separator is " · " with U+00B7 MIDDLE DOT.
    return std::string(package_label(profile.format)) + " \u00B7 " + profile.distributionName;
}

} // namespace linux_setup
