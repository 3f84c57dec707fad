/*
 * Checks fetch_manifest against a loopback HTTPS server fixture. Each test puts a body at the
 * manifest path and may inject a fault: a redirect, a status code, a dropped or stalled transfer,
 * or an altered Content-Length. It then calls fetch_manifest with the fixture's download server
 * and checks either the parsed manifest or the exact error text. The error kinds covered are the
 * URL plus status for HTTP failures, the reader's "Failed to read JSON" text for bad or cut-off
 * bodies, a bare timeout text for stalls, and a size refusal above 1 MiB.
 */
#include "engine/manifest/manifest_fetch.h"
#include "support/https_server.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace linux_setup {
namespace {

using test_support::HttpFault;
using test_support::HttpsServer;

// fetch_manifest asks for this path on the download server, and expected errors are built with
// server_.url of the same path, so both must name the same location.
constexpr const char* kManifestPath = "/downloads/linux/manifest.json";

class ManifestFetch : public testing::Test {
protected:
    // Each test gets its own server, so bodies and faults put by one test do not carry into the
    // next.
    HttpsServer server_;
};

TEST_F(ManifestFetch, ReadsTheServersManifest) {
    // The body ends in a line break, which the reader accepts as trailing whitespace, and a null
    // sha256 is accepted at this stage.
    server_.put(kManifestPath, R"({"version": "1.3.31", "packages": {"deb":
        {"file": "quil-drift.deb", "size": 10, "sha256": null}}})"
                               "\n");
    auto manifest = fetch_manifest(server_.download_server());
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "1.3.31");
    EXPECT_EQ(manifest->packages.at("deb").file, "quil-drift.deb");
}

TEST_F(ManifestFetch, FollowsRedirects) {
    server_.put("/elsewhere/manifest.json", R"({"version": "2", "packages": {}})");
    // The manifest path answers with a redirect, so reading version "2" shows the fetch followed
    // it to the new target.
    server_.inject(kManifestPath, HttpFault::redirect("/elsewhere/manifest.json"));
    auto manifest = fetch_manifest(server_.download_server());
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "2");
}

TEST_F(ManifestFetch, ErrorStatusGivesTheUrlAndStatus) {
    // Nothing was put at the path, so the server answers 404, and the error is the full manifest
    // URL followed by ": status code 404".
    auto missing = fetch_manifest(server_.download_server());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), server_.url(kManifestPath) + ": status code 404");

    // A server error uses the same URL-and-status format.
    server_.inject(kManifestPath, HttpFault::status_code(500));
    auto broken = fetch_manifest(server_.download_server());
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), server_.url(kManifestPath) + ": status code 500");
}

TEST_F(ManifestFetch, UnreadableDocumentIsDescribedWithItsPosition) {
    // The version is an integer. Column 15 is the last digit of `131`, counting `{"version": ` as
    // the first 12 characters.
    server_.put(kManifestPath, "{\"version\": 131, \"packages\": {}}");
    auto manifest = fetch_manifest(server_.download_server());
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error(),
              "Failed to read JSON: invalid type: integer `131`, expected a string at line 1 "
              "column 15");
}

TEST_F(ManifestFetch, BrokenOffBodyIsAReadFailureButAStallIsATimeOutAlone) {
    // The 50000 padding characters make the body far longer than the 1000 given to the faults, so
    // both faults strike in the middle of the body.
    std::string padded =
        R"({"version": "1", "packages": {}, "pad": ")" + std::string(50000, 'x') + "\"}";
    server_.put(kManifestPath, padded);

    // A connection that closes mid-body leaves a truncated document, which is reported as a JSON
    // read failure rather than as a transport error.
    server_.inject(kManifestPath, HttpFault::dropped_after(1000));
    auto dropped = fetch_manifest(server_.download_server());
    ASSERT_FALSE(dropped);
    EXPECT_TRUE(dropped.error().starts_with("Failed to read JSON: ")) << dropped.error();

    // With the download server's timeout set to one second, the stalled transfer fails with the
    // timeout text alone: no URL and no JSON prefix.
    server_.inject(kManifestPath, HttpFault::stalled_after(1000, 8));
    auto stalled = fetch_manifest(server_.download_server(std::chrono::seconds(1)));
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error(), "Operation timed out: no data received within 1 second");
}

// A manifest is a few hundred bytes; a body above 1 MiB is refused before it
// is held in memory, whether announced by Content-Length or not.
TEST_F(ManifestFetch, ABodyAbove1MiBIsTooLarge) {
    // The valid 32-character document is padded with spaces, which the reader accepts, so only the
    // size decides each case.
    const std::string valid = R"({"version": "1", "packages": {}})";
    struct Case {
        const char* name;
        std::size_t size;
        std::optional<HttpFault> fault;
        bool too_large;
    };
    // 1 << 20 = 1048576 bytes is accepted. 1048577 bytes is refused whether or not a length is
    // sent. A 100-byte body announcing 10000000000 bytes is refused on the header alone.
    const Case cases[] = {
        {"exactly 1 MiB", 1 << 20, std::nullopt, false},
        {"one byte more", (1 << 20) + 1, std::nullopt, true},
        {"one byte more, no length announced", (1 << 20) + 1, HttpFault::without_content_length(),
         true},
        {"small body announcing a huge length", 100, HttpFault::with_content_length("10000000000"),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults left by the previous case are cleared so that a case without a fault gets a plain
        // response.
        server_.clear_faults();
        // Padding is c.size minus the 32-character document; for the 100-byte case that is 68
        // spaces.
        server_.put(kManifestPath, valid + std::string(c.size - valid.size(), ' '));
        if (c.fault)
            server_.inject(kManifestPath, *c.fault);
        auto manifest = fetch_manifest(server_.download_server());
        if (c.too_large) {
            ASSERT_FALSE(manifest);
            EXPECT_EQ(manifest.error(), "installer manifest is too large");
        } else {
            EXPECT_TRUE(manifest) << manifest.error();
        }
    }
}

} // namespace
} // namespace linux_setup
