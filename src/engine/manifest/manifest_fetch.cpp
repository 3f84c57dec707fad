#include "engine/manifest/manifest_fetch.h"

#include "engine/http/content_length.h"
#include "engine/http/http_client.h"

namespace linux_setup {
namespace {

// A manifest is a few hundred bytes. A server that sends far more is broken
// or hostile, and the whole body would otherwise be held in memory.
constexpr std::size_t kManifestByteLimit = 1024 * 1024;
constexpr const char* kTooLarge = "installer manifest is too large";

} // namespace

Result<Manifest, std::string> fetch_manifest(const DownloadServer& server) {
    std::string body;
    bool too_large = false;
    auto fetched = http_get(
        server, server.manifest_url(),
        [&too_large](const std::optional<std::string>& content_length) {
            const std::optional<std::uint64_t> announced =
                content_length ? parse_content_length(*content_length) : std::nullopt;
            too_large = announced && *announced > kManifestByteLimit;
            return !too_large;
        },
        [&body, &too_large](std::span<const unsigned char> piece) {
            if (piece.size() > kManifestByteLimit - body.size()) {
                too_large = true;
                return false;
            }
            body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return true;
        });
    if (too_large)
        return fail(std::string(kTooLarge));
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
