#include "engine/manifest/manifest_fetch.h"

#include "engine/http/http_client.h"

namespace linux_setup {

Result<Manifest, std::string> fetch_manifest(const DownloadServer& server) {
    std::string body;
    auto fetched = http_get(
        server, server.manifest_url(), [](const std::optional<std::string>&) { return true; },
        [&body](std::span<const unsigned char> piece) {
            body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return true;
        });
    if (!fetched) {
        const HttpFailure& failure = fetched.error();
        // A body that broke off is a document that could not be read; a
        // body that stalled reports the time-out as it is.
        if (failure.in_body && !failure.timed_out)
            return fail("Failed to read JSON: " + failure.message);
        return fail(failure.message);
    }
    return parse_manifest(body);
}

} // namespace linux_setup
