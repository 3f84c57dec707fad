// Where the manifest and the package come from when the download server
// cannot deliver: the signed manifest's mirrors for packages, the build's
// manifest mirror hosts for the manifest, each against the real loopback
// server, and neither without signing.
#include "engine/download/download.h"
#include "engine/manifest/manifest_fetch.h"
#include "engine/manifest/manifest_signature.h"
#include "support/files.h"
#include "support/https_server.h"
#include "support/scoped_env.h"
#include "support/signing_key.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace linux_setup {
namespace {

using test_support::HttpFault;
using test_support::HttpsServer;
using test_support::sha256_hex;

// The manifest's path on the download server; the signature the fetch checks is served next to it
// with ".sig" appended (see the second test).
constexpr const char* kManifestPath = "/downloads/linux/manifest.json";

// One loopback HTTPS server and one manifest signing key serve every test of the suite. They are
// created once in SetUpTestSuite and freed in TearDownTestSuite, so download_server and the tests
// may use them only in between.
class DownloadSources : public testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new HttpsServer();
        key_ = new test_support::ManifestSigningKey();
    }
    static void TearDownTestSuite() {
        delete server_;
        delete key_;
        server_ = nullptr;
        key_ = nullptr;
    }

    // TMPDIR points into this test's own temporary directory, so the work directory a download
    // makes, and the check that a failure removed it, concern this test alone.
    void SetUp() override { env_.set("TMPDIR", (temp_.path() / "tmp").string()); }

    // The loopback server as the download server (or a host that refuses
    // connections in its place), signed or not.
    static DownloadServer download_server(bool reachable, bool signed_manifest) {
        // A signed server gets the test key's public PEM as its manifest keys. That key is what
        // lets the download fall back to the manifest's mirrors and the manifest fetch fall back
        // to mirror hosts.
        DownloadServer server = server_->download_server();
        if (!reachable)
            server.host = HttpsServer::unreachable_host();
        if (signed_manifest)
            server.manifest_keys_pem = key_->public_pem();
        return server;
    }

    static HttpsServer* server_;
    static test_support::ManifestSigningKey* key_;
    test_support::TempDir temp_;
    test_support::ScopedEnv env_;
};

HttpsServer* DownloadSources::server_ = nullptr;
test_support::ManifestSigningKey* DownloadSources::key_ = nullptr;

TEST_F(DownloadSources, PackagesComeFromTheSignedManifestsMirrorsWhenTheServerFails) {
    const std::string body = "the package itself";
    struct Case {
        const char* name;
        bool reachable;
        std::optional<HttpFault> server_fault;
        std::string server_body; // what the download server has for the file
        bool signed_manifest;
        std::optional<HttpFault> mirror_fault;
        std::optional<InstallFailure> failure; // or success from the mirror
    };
    const Case cases[] = {
        {"404 from the server", true, HttpFault::status_code(404), body, true, {}, {}},
        {"503 from the server", true, HttpFault::status_code(503), body, true, {}, {}},
        {"connection refused", false, {}, body, true, {}, {}},
        {"wrong bytes from the server", true, {}, "tampered", true, {}, {}},
        // The last source's failure is the one reported.
        {"wrong bytes, then a mirror's 404",
         true,
         {},
         "tampered",
         true,
         HttpFault::status_code(404),
         InstallFailure::network("")},
        {"unsigned: no mirrors",
         true,
         HttpFault::status_code(404),
         body,
         false,
         {},
         InstallFailure::network("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file name comes from the case's index, so every case has its own server and mirror
        // paths and its request counts are not mixed with another case's. For example, the third
        // case uses "mirrored-2.deb".
        const std::string file = "mirrored-" + std::to_string(&c - cases) + ".deb";
        const std::string server_path = "/downloads/linux/" + file;
        const std::string mirror_path = "/mirror/linux/" + file;
        // The manifest's size and digest are those of `body`. The "tampered" server body therefore
        // fails verification even though it arrives, while the mirror always holds the good body.
        server_->put(server_path, c.server_body);
        server_->put(mirror_path, body);
        // Faults left by the previous case are dropped before this case's own are injected.
        server_->clear_faults();
        if (c.server_fault)
            server_->inject(server_path, *c.server_fault);
        if (c.mirror_fault)
            server_->inject(mirror_path, *c.mirror_fault);
        Manifest manifest{"1.3.31", {}};
        manifest.packages["deb"] = {file, body.size(), sha256_hex(body)};
        // The mirror is the same loopback server under /mirror/linux, so a download from it lands
        // on mirror_path.
        manifest.mirrors = {server_->url("/mirror/linux")};
        SystemProfile profile{manifest, {"apt-get", "install"}, "Test Linux", PackageFormat::Deb};

        auto package = download_package(
            profile, PackageFormat::Deb, [](Phase, double) {}, 0.78,
            download_server(c.reachable, c.signed_manifest));
        if (!c.failure) {
            ASSERT_TRUE(package) << package.error().message;
            EXPECT_EQ(test_support::read_file(package->packagePath()), body);
            continue;
        }
        ASSERT_FALSE(package);
        EXPECT_EQ(package.error().kind, c.failure->kind);
        // The reported message belongs to the last source tried. When the mirror is faulted, its
        // 404 wins over the server's checksum failure. In the unsigned case no mirror is tried, so
        // the server's 404 stands.
        const std::string& failed_path = c.mirror_fault ? mirror_path : server_path;
        EXPECT_EQ(package.error().message, server_->url(failed_path) + ": status code 404");
        // A signed manifest's mirror is asked exactly once, and an unsigned one's never.
        const std::size_t mirror_requests = c.signed_manifest ? 1 : 0;
        EXPECT_EQ(server_->requests(mirror_path, mirror_requests).size(), mirror_requests);
        EXPECT_FALSE(std::filesystem::exists(work_directory_path()));
    }
}

TEST_F(DownloadSources, TheManifestComesFromABakedMirrorHostOnlyWhenSignedAndValid) {
    const std::string manifest = R"({"version": "2.0.1", "packages": {}, "expires": ")" +
                                 test_support::fresh_expiry() + "\"}";
    struct Case {
        const char* name;
        bool reachable;
        bool signed_manifest;
        std::string signature_of;
        std::optional<std::string> failure; // or the mirror's manifest
    };
    const Case cases[] = {
        {"the server refuses connections", false, true, manifest, {}},
        {"a badly signed manifest is refused", false, true, "another body", kSignatureNotValid},
        // The server answered: the mirror is not asked.
        {"the server answers 404", true, true, manifest,
         server_->url(kManifestPath) + ": status code 404"},
        {"unsigned: no mirror hosts", false, false, manifest, "connect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_->clear_faults();
        server_->put(kManifestPath, manifest);
        // The signature covers c.signature_of and not always the served manifest. For "another
        // body" it does not match, so a manifest fetched from a mirror host is rejected with
        // kSignatureNotValid.
        server_->put(std::string(kManifestPath) + ".sig", key_->sign_unchecked(c.signature_of));
        // Only the reachable case injects a 404. The server then answers, and the fetch must stop
        // at that answer instead of moving on to the mirror hosts.
        if (c.reachable)
            server_->inject(kManifestPath, HttpFault::status_code(404));
        // The server's request log spans every case and test, so only requests made after this
        // point are counted.
        const std::size_t asked_before = server_->requests(kManifestPath).size();
        // The download server and the mirror host are the same loopback
        // server here; a reachable one is told to answer 404.
        DownloadServer server = download_server(c.reachable, c.signed_manifest);
        // The first mirror host refuses connections, so a fetch that succeeds has gone on to the
        // second one, the loopback server itself.
        server.manifest_mirror_hosts = {HttpsServer::unreachable_host(), server_->host()};

        auto fetched = fetch_manifest(server);
        // A signed case costs exactly one request to the manifest path. With an unreachable server
        // that request is the mirror fetch; with a reachable one it is the server's 404. Unsigned,
        // no mirror host is tried, and the error carries the failed connection.
        const std::size_t expected_asks = c.signed_manifest ? 1 : 0;
        const std::size_t asked =
            server_->requests(kManifestPath, asked_before + expected_asks).size() - asked_before;
        if (!c.failure) {
            ASSERT_TRUE(fetched) << fetched.error();
            EXPECT_EQ(fetched->version, "2.0.1");
            EXPECT_EQ(asked, 1u);
            continue;
        }
        ASSERT_FALSE(fetched);
        EXPECT_NE(fetched.error().find(*c.failure), std::string::npos) << fetched.error();
        EXPECT_EQ(asked, expected_asks);
    }
}

} // namespace
} // namespace linux_setup
