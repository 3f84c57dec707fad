#pragma once

#include "engine/http/download_server.h"

#include <string>

namespace linux_setup {

// The PEM certificates the HTTP client trusts for `server`: the list built
// into the program followed by the server's own extra certificates.
std::string certificate_bundle(const DownloadServer& server);

} // namespace linux_setup
