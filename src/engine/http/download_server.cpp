#include "engine/http/download_server.h"

#include "build_config.h"

namespace linux_setup {

const DownloadServer& built_in_download_server() {
    // The extra certificate file of the build is already part of the built-in
    // list, so nothing is added here.
    static const DownloadServer server{build_config::kDownloadHost, {}, std::chrono::seconds(30)};
    return server;
}

} // namespace linux_setup
