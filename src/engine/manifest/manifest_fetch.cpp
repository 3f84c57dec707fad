#include "engine/manifest/manifest_fetch.h"

#include "engine/http/content_length.h"
#include "engine/http/http_client.h"
#include "engine/manifest/manifest_signature.h"
#include "engine/manifest/utc_time.h"

namespace linux_setup {
namespace {

// A manifest is a few hundred bytes. A server that sends far more is broken
// or hostile, and the whole body would otherwise be held in memory.
constexpr std::size_t kManifestByteLimit = 1024 * 1024;
constexpr const char* kTooLarge = "installer manifest is too large";
constexpr const char* kNoExpiry = "installer manifest has no expiry";
constexpr const char* kExpiresTooFarAhead = "installer manifest expires too far ahead";
// How far ahead of the program's clock a signed manifest may expire.
constexpr std::chrono::days kLongestSignedLife{400};
// A signature file is 88 characters and a line break; anything much longer
// is not one.
constexpr std::size_t kSignatureByteLimit = 4096;

// Why a small document could not be had.
struct BodyFailure {
    HttpFailure http;
    bool too_large = false;
};

// GETs `url` into memory, refusing a body above `limit` bytes before it is
// held, whether the server announces its length or not.
base::Result<std::string, BodyFailure> fetch_small_body(const DownloadServer& server,
                                                        const std::string& url, std::size_t limit) {
    std::string body;
    bool too_large = false;
    auto fetched = http_get(
        server, url,
        [&too_large, limit](const std::optional<std::string>& content_length) {
            const std::optional<std::uint64_t> announced =
                content_length ? parse_content_length(*content_length) : std::nullopt;
            too_large = announced && *announced > limit;
            return !too_large;
        },
        [&body, &too_large, limit](std::span<const unsigned char> piece) {
            if (piece.size() > limit - body.size()) {
                too_large = true;
                return false;
            }
            body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return true;
        });
    if (too_large)
        return base::fail(BodyFailure{{}, true});
    if (!fetched)
        return base::fail(BodyFailure{fetched.error(), false});
    return body;
}

// The signature must come from the same server with the same settings as
// the manifest; whatever stops it from arriving is reported as the client
// describes it.
base::Result<void, std::string> check_signature(const DownloadServer& server,
                                                std::string_view body) {
    auto signature = fetch_small_body(server, server.manifest_url() + ".sig", kSignatureByteLimit);
    if (!signature) {
        if (signature.error().too_large)
            return base::fail(std::string(kSignatureMalformed));
        return base::fail(signature.error().http.message);
    }
    return verify_manifest_signature(body, signature.value(), server.manifest_keys_pem);
}

// The manifest of one host. `unreachable` tells whether the host gave no
// answer at all.
base::Result<Manifest, std::string> fetch_manifest_from(const DownloadServer& server,
                                                        std::chrono::system_clock::time_point now,
                                                        bool& unreachable) {
    auto body = fetch_small_body(server, server.manifest_url(), kManifestByteLimit);
    if (!body) {
        if (body.error().too_large)
            return base::fail(std::string(kTooLarge));
        const HttpFailure& failure = body.error().http;
        unreachable = !failure.responded && !failure.cancelled;
        // A body that broke off is a document that could not be read; a
        // body that stalled reports the time-out as it is.
        if (failure.in_body && !failure.timed_out)
            return base::fail("Failed to read JSON: " + failure.message);
        return base::fail(failure.message);
    }
    // Nothing of an unverified document is read: the JSON reader is exposed
    // only to what the vendor signed.
    if (server.manifest_signed()) {
        auto verified = check_signature(server, body.value());
        if (!verified)
            return base::fail(verified.error());
    }
    auto manifest = parse_manifest(body.value());
    if (!manifest)
        return manifest;
    // A signed manifest must say when it stops being trusted, and not in a
    // far future: otherwise an old one, naming an old version with known
    // holes, could be served again for ever.
    if (server.manifest_signed() && !manifest->expires)
        return base::fail(std::string(kNoExpiry));
    // Compared in whole seconds: the clock's own unit cannot hold the
    // far-off years a manifest may name, and the expiry is whole seconds.
    const auto now_seconds = std::chrono::floor<std::chrono::seconds>(now);
    if (manifest->expires && now_seconds >= *manifest->expires)
        return base::fail("installer manifest expired at " + format_utc_time(*manifest->expires));
    if (server.manifest_signed() && *manifest->expires - now_seconds > kLongestSignedLife)
        return base::fail(std::string(kExpiresTooFarAhead));
    return manifest;
}

} // namespace

base::Result<Manifest, std::string> fetch_manifest(const DownloadServer& server,
                                                   std::chrono::system_clock::time_point now) {
    bool unreachable = false;
    auto manifest = fetch_manifest_from(server, now, unreachable);
    // Another host's manifest is as good as the download server's only when
    // its signature says so; without signing, TLS to the download server is
    // all that vouches for the manifest, so no other host is asked.
    if (!server.manifest_signed())
        return manifest;
    for (const std::string& host : server.manifest_mirror_hosts) {
        if (manifest || !unreachable)
            break;
        DownloadServer mirror = server;
        mirror.host = host;
        unreachable = false;
        manifest = fetch_manifest_from(mirror, now, unreachable);
    }
    return manifest;
}

} // namespace linux_setup
