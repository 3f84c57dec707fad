#pragma once

#include "base/result.h"
#include "engine/http/download_server.h"
#include "engine/manifest/manifest.h"

#include <chrono>
#include <string>

namespace linux_setup {

// GETs "/downloads/linux/manifest.json" from the server and reads it. When
// the server has manifest keys, the manifest is read only after its
// signature (the manifest's URL followed by ".sig") has been verified with
// one of them. A manifest whose `expires` time is not after `now` is
// refused with "installer manifest expired at <time>". A signed manifest must
// have one ("installer manifest has no expiry"), at most 400 days after `now`
// ("installer manifest expires too far ahead"). When the server cannot be
// reached and the manifest must be signed, its manifest mirror hosts are
// asked in turn, each for its own signed manifest; the failure of the last
// host asked is returned.
base::Result<Manifest, std::string>
fetch_manifest(const DownloadServer& server = built_in_download_server(),
               std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

} // namespace linux_setup
