#pragma once

#include "linux_setup/manifest/download_server.h"
#include "linux_setup/manifest/manifest.h"
#include "linux_setup/result.h"

#include <string>

namespace linux_setup {

// GETs "/downloads/linux/manifest.json" from the server and reads it.
Result<Manifest, std::string>
fetch_manifest(const DownloadServer& server = built_in_download_server());

} // namespace linux_setup
