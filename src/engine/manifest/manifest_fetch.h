#pragma once

#include "engine/http/download_server.h"
#include "engine/manifest/manifest.h"
#include "engine/result.h"

#include <string>

namespace linux_setup {

// GETs "/downloads/linux/manifest.json" from the server and reads it.
Result<Manifest, std::string>
fetch_manifest(const DownloadServer& server = built_in_download_server());

} // namespace linux_setup
