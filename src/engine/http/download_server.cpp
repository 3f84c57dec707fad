#include "engine/http/download_server.h"

#include "build_config.h"
#include "embedded_file.h"

#include <iterator>
#include <span>

namespace linux_setup {

// Generated at build time from the build's manifest key file; empty when the
// build reads unsigned manifests.
extern const std::span<const embedded::File> manifest_public_keys;

namespace {

std::string built_in_manifest_keys() {
    std::string pem;
    for (const embedded::File& file : manifest_public_keys) {
        pem += embedded::contents(file);
        if (!pem.empty() && pem.back() != '\n')
            pem += '\n';
    }
    return pem;
}

} // namespace

const DownloadServer& built_in_download_server() {
    // The extra certificate file of the build is already part of the built-in
    // list, so nothing is added here.
    static const DownloadServer server{
        build_config::kDownloadHost,
        {},
        std::chrono::seconds(30),
        built_in_manifest_keys(),
        std::vector<std::string>(std::begin(build_config::kManifestMirrorHosts),
                                 std::end(build_config::kManifestMirrorHosts))};
    return server;
}

} // namespace linux_setup
