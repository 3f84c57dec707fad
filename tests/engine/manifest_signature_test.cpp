// The signed manifest fetched from the real loopback HTTPS server, with keys
// and signatures made by the real openssl through the vendor's scripts.
#include "engine/manifest/manifest_fetch.h"
#include "engine/manifest/utc_time.h"
#include "support/https_server.h"
#include "support/signing_key.h"

#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>

namespace linux_setup {
namespace {

using test_support::HttpFault;
using test_support::HttpsServer;
using test_support::ManifestSigningKey;

// The signature lives next to the manifest, with ".sig" appended.
constexpr const char* kManifestPath = "/downloads/linux/manifest.json";
constexpr const char* kSignaturePath = "/downloads/linux/manifest.json.sig";
// The final line break is part of the signed bytes. The expiry comes from fresh_expiry because a
// build with keys refuses a manifest that has none.
const std::string kBody = R"({"version": "1.4.2", "packages": {"deb":
    {"file": "quil-drift.deb", "size": 10, "sha256": null}}, "expires": ")" +
                          test_support::fresh_expiry() + "\"}\n";

class SignedManifest : public testing::Test {
protected:
    // Two keys made once for all tests: making keys costs child processes.
    static void SetUpTestSuite() {
        // stranger_ is never among the keys given to a server, so its signatures must always be
        // refused.
        first_ = new ManifestSigningKey();
        second_ = new ManifestSigningKey();
        stranger_ = new ManifestSigningKey();
    }
    // Frees the keys made in SetUpTestSuite once every test in the suite has run.
    static void TearDownTestSuite() {
        delete first_;
        delete second_;
        delete stranger_;
    }

    // Copies the fixture's download server and sets its keys. With keys set, fetch_manifest also
    // fetches the signature and verifies it before reading the body.
    DownloadServer signed_server(const std::string& keys_pem) const {
        DownloadServer server = server_.download_server();
        server.manifest_keys_pem = keys_pem;
        return server;
    }

    // Owned by the suite's set-up and tear-down, not by individual tests.
    static ManifestSigningKey* first_;
    static ManifestSigningKey* second_;
    static ManifestSigningKey* stranger_;
    HttpsServer server_;
};

// Null until SetUpTestSuite runs.
ManifestSigningKey* SignedManifest::first_ = nullptr;
ManifestSigningKey* SignedManifest::second_ = nullptr;
ManifestSigningKey* SignedManifest::stranger_ = nullptr;

// Which key signs what, against which keys the build has.
TEST_F(SignedManifest, OnlyABakedInKeysSignatureOverTheExactBodyIsAccepted) {
    struct Case {
        const char* name;
        const ManifestSigningKey* signer;
        std::string signed_body;
        bool both_keys_baked_in;
        bool accepted;
    };
    // Any one of the configured keys may sign. The last two cases show the signature covers the
    // exact body, so dropping just the final line break makes it fail.
    const Case cases[] = {
        {"the one baked-in key", first_, kBody, false, true},
        {"first of two baked-in keys", first_, kBody, true, true},
        {"second of two baked-in keys (rotation)", second_, kBody, true, true},
        {"a key that is not baked in", stranger_, kBody, true, false},
        {"the second key when only the first is baked in", second_, kBody, false, false},
        {"a signature of another body", first_,
         R"({"version": "9", "packages": {}, "expires": ")" + test_support::fresh_expiry() + "\"}",
         true, false},
        {"a signature of the body without its line break", first_,
         kBody.substr(0, kBody.size() - 1), true, false},
    };
    // The body stays the same throughout; only the signature and the configured keys change from
    // case to case.
    server_.put(kManifestPath, kBody);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.put(kSignaturePath, c.signer->sign(c.signed_body));
        // Several keys are given by joining their PEM texts.
        const std::string keys = c.both_keys_baked_in ? first_->public_pem() + second_->public_pem()
                                                      : first_->public_pem();
        auto manifest = fetch_manifest(signed_server(keys));
        if (c.accepted) {
            ASSERT_TRUE(manifest) << manifest.error();
            EXPECT_EQ(manifest->version, "1.4.2");
        } else {
            ASSERT_FALSE(manifest);
            EXPECT_EQ(manifest.error(), "installer manifest signature is not valid");
        }
    }
}

// The reader never sees a document that is not signed: a body that would be
// unreadable fails on its signature, not on its JSON.
TEST_F(SignedManifest, IsVerifiedBeforeItIsRead) {
    // The body is cut-off JSON but the signature is of kBody, so the failure is the signature
    // text, not a JSON error.
    server_.put(kManifestPath, "{\"version\": ");
    server_.put(kSignaturePath, first_->sign(kBody));
    auto manifest = fetch_manifest(signed_server(first_->public_pem()));
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error(), "installer manifest signature is not valid");
}

TEST_F(SignedManifest, SignatureFileMustBeBase64OfOneSignature) {
    // sign yields Base64 text ending in one line break.
    const std::string good = first_->sign(kBody);
    ASSERT_TRUE(good.ends_with("\n"));
    const std::string text = good.substr(0, good.size() - 1);
    struct Case {
        const char* name;
        std::string file;
        bool accepted;
    };
    // Only the signature text itself is accepted, followed by nothing, one LF or one CRLF.
    // Everything else is refused as malformed, a different text from a well-formed but wrong
    // signature. "Base64 of 63 bytes" is 4 + 80 = 84 characters, which decodes to 63 bytes, so the
    // signature's decoded length is checked.
    const Case cases[] = {
        {"with its line break", good, true},
        {"without a line break", text, true},
        {"with a CR LF line break", text + "\r\n", true},
        {"truncated by one character", text.substr(0, text.size() - 1), false},
        {"truncated to half", text.substr(0, text.size() / 2), false},
        {"empty", "", false},
        {"only a line break", "\n", false},
        {"two line breaks", text + "\n\n", false},
        {"a leading space", " " + text, false},
        {"a line break in the middle", text.substr(0, 40) + "\n" + text.substr(40), false},
        {"not Base64", std::string(86, '!') + "==", false},
        {"padding in the middle", text.substr(0, 40) + "=" + text.substr(41), false},
        {"Base64 of 63 bytes", "QUFB" + text.substr(4, 80), false},
        {"Base64 of 66 bytes", text.substr(0, 86) + "AAAA", false},
        {"the raw signature bytes", std::string(64, '\x07'), false},
        {"a huge file", std::string(100000, 'A'), false},
    };
    server_.put(kManifestPath, kBody);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The signature file is replaced for each case while the manifest body stays the same.
        server_.put(kSignaturePath, c.file);
        auto manifest = fetch_manifest(signed_server(first_->public_pem()));
        if (c.accepted) {
            EXPECT_TRUE(manifest) << manifest.error();
        } else {
            ASSERT_FALSE(manifest);
            EXPECT_EQ(manifest.error(), "installer manifest signature is malformed");
        }
    }
}

// The signature travels like the manifest: same client, same failure texts,
// redirects followed.
TEST_F(SignedManifest, SignatureIsFetchedWithTheManifestsSettings) {
    server_.put(kManifestPath, kBody);
    const DownloadServer server = signed_server(first_->public_pem());

    // The manifest is present, but with keys set a missing signature fails the fetch with the
    // signature's URL and status 404.
    auto missing = fetch_manifest(server);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), server_.url(kSignaturePath) + ": status code 404");

    server_.put("/elsewhere/manifest.sig", first_->sign(kBody));
    // A redirected signature is followed just as a redirected manifest is.
    server_.inject(kSignaturePath, HttpFault::redirect("/elsewhere/manifest.sig"));
    auto redirected = fetch_manifest(server);
    EXPECT_TRUE(redirected) << redirected.error();

    server_.inject(kSignaturePath, HttpFault::status_code(500));
    auto broken = fetch_manifest(server);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), server_.url(kSignaturePath) + ": status code 500");
}

// A build without keys neither asks for the signature nor minds its absence.
TEST_F(SignedManifest, UnsignedBuildIgnoresSignatures) {
    // A build without keys succeeds even though the .sig file holds text that is not a signature.
    server_.put(kManifestPath, kBody);
    server_.put(kSignaturePath, "not a signature");
    auto manifest = fetch_manifest(server_.download_server());
    EXPECT_TRUE(manifest) << manifest.error();
}

// Expiry holds for signed and unsigned builds alike; `now` is the caller's.
TEST_F(SignedManifest, AnExpiredManifestIsRefused) {
    using std::chrono::seconds;
    const std::string body = R"({"version": "1.4.2", "packages": {},
        "expires": "2027-01-31T00:00:00Z"})";
    // Midnight of the expiry day, the instant the body names.
    const auto expires = std::chrono::sys_days{std::chrono::year{2027} / 1 / 31};
    struct Case {
        const char* name;
        std::chrono::system_clock::time_point now;
        bool accepted;
    };
    // The manifest is good only strictly before its expiry: one second before is accepted, and the
    // exact instant is refused.
    const Case cases[] = {
        {"a year before", expires - std::chrono::days(365), true},
        {"one second before", expires - seconds(1), true},
        {"at the time itself", expires, false},
        {"a moment after", expires + std::chrono::milliseconds(1), false},
    };
    server_.put(kManifestPath, body);
    server_.put(kSignaturePath, first_->sign(body));
    // The same cases run for a build without keys and for one with keys, and give the same
    // results.
    for (bool signing : {false, true}) {
        const DownloadServer server =
            signing ? signed_server(first_->public_pem()) : server_.download_server();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (signing ? ", signed" : ", unsigned"));
            // now is passed in here, so the outcome does not depend on the clock.
            auto manifest = fetch_manifest(server, c.now);
            if (c.accepted) {
                ASSERT_TRUE(manifest) << manifest.error();
                EXPECT_EQ(manifest->expires, expires);
            } else {
                ASSERT_FALSE(manifest);
                // The refusal writes the expiry back as a UTC time with a trailing Z.
                EXPECT_EQ(manifest.error(), "installer manifest expired at 2027-01-31T00:00:00Z");
            }
        }
    }
}

TEST_F(SignedManifest, ExpiryIsJudgedByTheClockWhenNotGiven) {
    // Without a given time the current clock decides: a 2001 expiry is past, and the last second
    // of 9999 is still ahead.
    const std::string past =
        R"({"version": "1", "packages": {}, "expires": "2001-01-01T00:00:00Z"})";
    server_.put(kManifestPath, past);
    auto expired = fetch_manifest(server_.download_server());
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error(), "installer manifest expired at 2001-01-01T00:00:00Z");

    server_.put(kManifestPath,
                R"({"version": "1", "packages": {}, "expires": "9999-12-31T23:59:59Z"})");
    auto current = fetch_manifest(server_.download_server());
    EXPECT_TRUE(current) << current.error();
}

// With keys baked in, a manifest must say when it stops being trusted, and
// no further ahead than 400 days, so that an old one (naming an old version
// with known holes) cannot be served again for ever. The vendor's script
// refuses to sign one without an expiry; another tool might not.
TEST_F(SignedManifest, ASignedManifestsExpiryIsRequiredAndBounded) {
    using std::chrono::days;
    using std::chrono::seconds;
    // The reference time is 2026-12-13 at 09:00 UTC; each expiry below is counted from it.
    const auto now =
        std::chrono::sys_days{std::chrono::year{2026} / 12 / 13} + std::chrono::hours(9);
    // Builds a body whose expiry is the given time, written by format_utc_time.
    const auto at = [](std::chrono::sys_seconds time) {
        return R"({"version": "1", "packages": {}, "expires": ")" + format_utc_time(time) + "\"}";
    };
    const std::string none = R"({"version": "1", "packages": {}})";
    struct Case {
        const char* name;
        std::string body;
        const char* signed_refusal; // nothing: accepted
    };
    // The bound is inclusive: now + 400 days is accepted and one second more is refused. A body
    // with no expiry is refused only when keys are set.
    const Case cases[] = {
        {"no expiry", none, "installer manifest has no expiry"},
        {"expires in a month", at(now + days(30)), nullptr},
        {"expires exactly 400 days ahead", at(now + days(400)), nullptr},
        {"expires a second later", at(now + days(400) + seconds(1)),
         "installer manifest expires too far ahead"},
        {"expires in ten years", at(now + days(3650)), "installer manifest expires too far ahead"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.put(kManifestPath, c.body);
        // sign_unchecked signs bodies that sign would refuse, such as one without an expiry, so
        // each refusal here comes from fetch_manifest.
        server_.put(kSignaturePath, first_->sign_unchecked(c.body));
        auto signed_manifest = fetch_manifest(signed_server(first_->public_pem()), now);
        if (c.signed_refusal == nullptr) {
            EXPECT_TRUE(signed_manifest) << signed_manifest.error();
        } else {
            ASSERT_FALSE(signed_manifest);
            EXPECT_EQ(signed_manifest.error(), c.signed_refusal);
        }
        // A build without keys trusts TLS alone and keeps the old rule.
        auto unsigned_manifest = fetch_manifest(server_.download_server(), now);
        EXPECT_TRUE(unsigned_manifest) << unsigned_manifest.error();
    }
    // sign itself throws std::runtime_error for a body without an expiry.
    EXPECT_THROW(first_->sign(none), std::runtime_error);
}

} // namespace
} // namespace linux_setup
