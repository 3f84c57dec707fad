/*
 * Tests download_package end to end against a loopback HTTPS server. Each test publishes a package
 * body with a manifest entry, downloads it through the fixture, and checks the saved file, its
 * work directory's modes, and the exact sequence of progress reports as computed by
 * expected_progress. Failure tests check the failure kind and message, and check that the work
 * directory has been removed. The server and signing key are shared by the whole suite, while each
 * test gets its own TMPDIR and progress log. Retries use a schedule without pauses, so injected
 * faults cost no waiting.
 */
#include "engine/download/download.h"
#include "support/files.h"
#include "support/https_server.h"
#include "support/scoped_env.h"
#include "support/signing_key.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace linux_setup {
namespace {

using test_support::HttpFault;
using test_support::HttpsServer;
using test_support::read_file;
using test_support::sha256_hex;

// The share of overall progress the download covers: every Downloading fraction is scaled into [0,
// kSpan], and Verifying is reported at kSpan.
constexpr double kSpan = 0.78;
// The expected reports assume the body arrives in blocks of this many bytes, one report per block.
constexpr std::uint64_t kBlock = 65536;

// The bytes are fixed by the seed, so tests are repeatable. Two seeds give different bodies of the
// same length, as the digest-mismatch test needs.
std::string random_bytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

// Keeps the permission bits together with setuid, setgid and sticky. If stat fails, the zeroed
// struct makes the result 0.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat status {};
    stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

using Report = std::pair<Phase, double>;

// What the package download reported, in order.
struct ProgressLog {
    std::vector<Report> reports;
    // The lambda holds `this`, so the log must outlive every call. The fixture's progress_ lives
    // for the whole test.
    ProgressReporter reporter() {
        return [this](Phase phase, double fraction) { reports.emplace_back(phase, fraction); };
    }
};

// The fractions a download of `received_total` bytes in 64 KiB blocks
// reports against `total`, including the first 0 and the final verifying.
std::vector<Report> expected_progress(std::uint64_t received_total, std::uint64_t total) {
    // Worked example: for 204800 bytes against a total of 204800, the reports are 0, then 0.32,
    // 0.64, 0.96 and 1.0 of kSpan (0.2496, 0.4992, 0.7488, 0.78), then Verifying at 0.78. A
    // received_total of 0 gives only the first report and Verifying.
    std::vector<Report> reports{{Phase::Downloading, 0.0}};
    for (std::uint64_t received = 0; received < received_total;) {
        received = std::min(received + kBlock, received_total);
        // A share above 1, which happens when more arrives than the total announced, is capped so
        // no report passes kSpan.
        double share = std::min(static_cast<double>(received) / static_cast<double>(total), 1.0);
        reports.emplace_back(Phase::Downloading, share * kSpan);
    }
    reports.emplace_back(Phase::Verifying, kSpan);
    return reports;
}

void expect_progress(const std::vector<Report>& actual, const std::vector<Report>& expected) {
    // Sizes are asserted first so the indexing below stays in range. EXPECT_DOUBLE_EQ allows the
    // few ULPs that the client's own arithmetic may differ by.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].first, expected[i].first) << "report " << i;
        EXPECT_DOUBLE_EQ(actual[i].second, expected[i].second) << "report " << i;
    }
}

class Download : public testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new HttpsServer();
        signing_key_ = new test_support::ManifestSigningKey();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        delete signing_key_;
        signing_key_ = nullptr;
    }

    void SetUp() override { env_.set("TMPDIR", (temp_.path() / "tmp").string()); }

    // Serves `body` as the package `file` and lists it in the manifest with
    // `size` (the body's size unless given) and the body's digest.
    SystemProfile publish(const std::string& file, const std::string& body,
                          std::optional<std::uint64_t> size = std::nullopt) {
        // `size` may differ from the body's length, so tests can give a Content-Length or a size
        // bound that disagrees with what is served.
        server_->put("/downloads/linux/" + file, body);
        Manifest manifest{"1.3.31", {}};
        manifest.packages["deb"] = {file, size.value_or(body.size()), sha256_hex(body)};
        return SystemProfile{manifest, {"apt-get", "install"}, "Test Linux", PackageFormat::Deb};
    }

    base::Result<DownloadedPackage, InstallFailure>
    download(const SystemProfile& profile,
             std::chrono::seconds read_timeout = std::chrono::seconds(30)) {
        // The read timeout only reaches the server description. The retry schedule is always
        // kNoPauses.
        return download_package(profile, PackageFormat::Deb, progress_.reporter(), kSpan,
                                server_->download_server(read_timeout), {}, no_run_log(),
                                kNoPauses);
    }

    // Broken transfers are asked for again at once, so that the faults
    // below cost no waiting.
    static inline const DownloadRetry kNoPauses{std::vector<std::chrono::milliseconds>(4)};

    static HttpsServer* server_;
    // Only marks the download's server as one of a signed manifest.
    static test_support::ManifestSigningKey* signing_key_;
    test_support::TempDir temp_;
    test_support::ScopedEnv env_;
    ProgressLog progress_;
};

HttpsServer* Download::server_ = nullptr;
test_support::ManifestSigningKey* Download::signing_key_ = nullptr;

// The work directory is named after the process id under TMPDIR, and work_directory_path() must
// agree with what the package reports.
TEST_F(Download, StreamsVerifiesAndReportsEachBlock) {
    std::string body = random_bytes(3 * kBlock + 8192, 1);
    SystemProfile profile = publish("quil-drift_1.3.31_amd64.deb", body);

    // A umask of 077 is in force during the download, yet the directory must come out 0755 and the
    // file 0644. The previous umask is restored at once so later tests are unaffected.
    mode_t previous_umask = umask(077);
    auto package = download(profile);
    umask(previous_umask);
    ASSERT_TRUE(package) << package.error().message;

    std::filesystem::path expected_directory =
        temp_.path() / "tmp" / ("quil-drift-setup-" + std::to_string(getpid()));
    EXPECT_EQ(package->workDirectory(), expected_directory);
    EXPECT_EQ(package->workDirectory(), work_directory_path());
    EXPECT_EQ(package->packagePath(), expected_directory / "quil-drift_1.3.31_amd64.deb");
    EXPECT_EQ(read_file(package->packagePath()), body);
    EXPECT_EQ(mode_of(package->workDirectory()), 0755u);
    EXPECT_EQ(mode_of(package->packagePath()), 0644u);
    expect_progress(progress_.reports, expected_progress(body.size(), body.size()));

    // Released on every path: moving keeps one owner, dropping removes it.
    DownloadedPackage moved = std::move(package.value());
    EXPECT_TRUE(std::filesystem::exists(expected_directory));
    { DownloadedPackage dropped = std::move(moved); }
    EXPECT_FALSE(std::filesystem::exists(expected_directory));
}

TEST_F(Download, UpperCaseManifestDigestMatches) {
    std::string body = random_bytes(1000, 2);
    SystemProfile profile = publish("upper.deb", body);
    // Upper-casing the manifest's digest in place shows that the comparison ignores the case of
    // the hex digits.
    std::string& digest = *profile.manifest.packages["deb"].sha256;
    std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
    auto package = download(profile);
    EXPECT_TRUE(package) << package.error().message;
}

TEST_F(Download, WithoutContentLengthCountsAgainstTheManifestSize) {
    std::string body = random_bytes(2 * kBlock + 100, 3);
    // Worked example: with no Content-Length, fractions are taken against the manifest's 262144
    // bytes. The last Downloading report is 131172/262144 × 0.78 ≈ 0.39, and Verifying then jumps
    // to kSpan.
    SystemProfile profile = publish("no-length.deb", body, 4 * kBlock);
    server_->inject("/downloads/linux/no-length.deb", HttpFault::without_content_length());
    auto package = download(profile);
    ASSERT_TRUE(package) << package.error().message;
    expect_progress(progress_.reports, expected_progress(body.size(), 4 * kBlock));
}

// A size of 0 names an empty package, which needs no block to be complete.
TEST_F(Download, WithoutAnyLengthAnEmptyPackageIsComplete) {
    // expected_progress(0, 1) is just Downloading at 0 followed by Verifying at kSpan.
    SystemProfile profile = publish("size-zero.deb", "", 0);
    server_->inject("/downloads/linux/size-zero.deb", HttpFault::without_content_length());
    auto package = download(profile);
    ASSERT_TRUE(package) << package.error().message;
    expect_progress(progress_.reports, expected_progress(0, 1));
}

TEST_F(Download, ContentLengthDecidesTheTotalWhenUsable) {
    struct Case {
        const char* header;
        std::uint64_t total; // 0: the manifest's size
    };
    // A manifest size deliberately different from the body, so it is visible which total the
    // fractions were computed against.
    const std::uint64_t size = 5 * kBlock;
    std::string body = random_bytes(2 * kBlock + 7, 5);
    // The body is 2 × 65536 + 7 = 131079 bytes. A header of "+131079" with its sign is taken as
    // that total, while the 20-digit value falls back to the manifest's 327680.
    const Case cases[] = {
        {"+131079", 131079},
        // Beyond 2^64 - 1: unusable, so the manifest's size counts.
        {"99999999999999999999", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        SystemProfile profile = publish("length.deb", body, size);
        server_->inject("/downloads/linux/length.deb", HttpFault::with_content_length(c.header));
        // The progress log belongs to the fixture, so each case starts it afresh.
        progress_.reports.clear();
        auto package = download(profile);
        ASSERT_TRUE(package) << package.error().message;
        expect_progress(progress_.reports,
                        expected_progress(body.size(), c.total ? c.total : size));
    }
}

// The announced 65546 bytes are read in full. The share then reaches exactly 1, so the highest
// report equals kSpan and never exceeds it.
TEST_F(Download, ContentLengthBelowTheBodyNeverTakesProgressPastTheSpan) {
    std::string body = random_bytes(4 * kBlock, 6);
    SystemProfile profile = publish("short-length.deb", body);
    server_->inject("/downloads/linux/short-length.deb",
                    HttpFault::with_content_length(std::to_string(kBlock + 10)));
    auto package = download(profile);
    // The client reads no further than the announced length, so the digest
    // of what arrived cannot match.
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error(), InstallFailure::payload("checksum mismatch"));
    double highest = 0;
    for (const Report& report : progress_.reports)
        highest = std::max(highest, report.second);
    EXPECT_DOUBLE_EQ(highest, kSpan);
    EXPECT_FALSE(std::filesystem::exists(work_directory_path()));
}

// One network fault injected on the package path, with text its failure message must contain.
struct FailureCase {
    const char* name;
    HttpFault fault;
    std::string message_part; // "" : any text
    // Short only where the server stalls, so that a slow server on a busy
    // machine cannot turn the other faults into time-outs.
    std::chrono::seconds read_timeout = std::chrono::seconds(30);
};

// Lets the test framework print a case by its name instead of its bytes.
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class DownloadFailure : public Download, public testing::WithParamInterface<FailureCase> {};

// A network failure never reaches verification, so every report must still be in the Downloading
// phase.
TEST_P(DownloadFailure, IsANetworkFailureAndLeavesNoWorkDirectory) {
    std::string body = random_bytes(3 * kBlock, 7);
    SystemProfile profile = publish("fault.deb", body);
    server_->inject("/downloads/linux/fault.deb", GetParam().fault);
    auto package = download(profile, GetParam().read_timeout);
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error().kind, FailureKind::Network);
    EXPECT_NE(package.error().message.find(GetParam().message_part), std::string::npos)
        << package.error().message;
    EXPECT_FALSE(std::filesystem::exists(work_directory_path()));
    for (const Report& report : progress_.reports) {
        EXPECT_EQ(report.first, Phase::Downloading);
        EXPECT_LE(report.second, kSpan);
    }
}

// Worked examples: the body is 196608 bytes. DroppedMidBody cuts it after 65541 bytes.
// LengthBeyondTheBody announces 196708 bytes, leaving the "100 bytes remaining" in the message.
// Stalled pauses for 8 s after 65541 bytes against a 2 s read timeout. Each test is named after
// its case's name.
INSTANTIATE_TEST_SUITE_P(
    Faults, DownloadFailure,
    testing::Values(
        FailureCase{"NotFound", HttpFault::status_code(404),
                    "/downloads/linux/fault.deb: status code 404"},
        FailureCase{"ServerError", HttpFault::status_code(500), ": status code 500"},
        FailureCase{"DroppedMidBody", HttpFault::dropped_after(kBlock + 5), "bytes remaining"},
        FailureCase{"LengthBeyondTheBody",
                    HttpFault::with_content_length(std::to_string(3 * kBlock + 100)),
                    "100 bytes remaining"},
        FailureCase{"Stalled", HttpFault::stalled_after(kBlock + 5, 8), "timed out",
                    std::chrono::seconds(2)},
        // curl refuses a length that is not a number at all, as HTTP requires.
        FailureCase{"NegativeLength", HttpFault::with_content_length("-1"), "Content-Length"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(Download, DigestMismatchIsAPayloadFailure) {
    // The served body is replaced with one of the same length but another seed, so the size passes
    // and only the digest fails. No Verifying report may follow the mismatch.
    SystemProfile profile = publish("tampered.deb", random_bytes(kBlock, 8));
    server_->put("/downloads/linux/tampered.deb", random_bytes(kBlock, 9));
    auto package = download(profile);
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error(), InstallFailure::payload("checksum mismatch"));
    EXPECT_FALSE(std::filesystem::exists(work_directory_path()));
    EXPECT_EQ(progress_.reports.back().first, Phase::Downloading);
}

// No body may run past the manifest's size, signed or not: it is stopped as
// soon as the excess arrives. A signed manifest's size is the vendor's word
// also for a short body, which is refused before its digest is looked at.
TEST_F(Download, TheManifestsSizeBoundsTheBody) {
    const std::string keys = signing_key_->public_pem();
    const std::string body = random_bytes(2 * kBlock + 100, 7);
    struct Case {
        const char* name;
        bool signed_manifest;
        std::uint64_t size;
        std::string digest_of;
        std::optional<std::string> failure; // payload message, or success
    };
    // The body is 131172 bytes. Under a signed manifest, any size other than 131172 fails on the
    // size alone. An unsigned manifest only bounds the body from above, so a larger size succeeds
    // when the digest matches and otherwise fails on the digest.
    const Case cases[] = {
        {"signed, exact size", true, body.size(), body, std::nullopt},
        {"signed, one byte more than the size", true, body.size() - 1, body,
         "package is larger than the manifest says"},
        {"signed, one byte less than the size", true, body.size() + 1, body,
         "package is smaller than the manifest says"},
        {"signed, short and of another digest: the size speaks first", true, body.size() + 1,
         "other", "package is smaller than the manifest says"},
        {"unsigned, size below the body", false, 10, body,
         "package is larger than the manifest says"},
        {"unsigned, size above the body", false, body.size() * 2, body, std::nullopt},
        {"unsigned, short and of another digest", false, body.size() + 1, "other",
         "checksum mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_->put("/downloads/linux/sized.deb", body);
        Manifest manifest;
        manifest.version = "1.3.31";
        // The digest is of c.digest_of and not always of the served body, so size and digest can
        // disagree independently.
        manifest.packages["deb"] = {"sized.deb", c.size, sha256_hex(c.digest_of)};
        SystemProfile profile{manifest, {"apt-get", "install"}, "Test Linux", PackageFormat::Deb};
        DownloadServer server = server_->download_server();
        if (c.signed_manifest)
            server.manifest_keys_pem = keys;

        ProgressLog progress;
        auto package =
            download_package(profile, PackageFormat::Deb, progress.reporter(), kSpan, server);
        if (!c.failure) {
            EXPECT_TRUE(package) << package.error().message;
            continue;
        }
        ASSERT_FALSE(package);
        EXPECT_EQ(package.error(), InstallFailure::payload(*c.failure));
        EXPECT_FALSE(std::filesystem::exists(work_directory_path()));
    }
}

// Endless data: the download ends near the manifest's size, not at the end
// of whatever the server would go on sending, in every build.
TEST_F(Download, AnOverlongBodyStopsEarlySignedOrNot) {
    const std::string body = random_bytes(64 * kBlock, 8);
    server_->put("/downloads/linux/endless.deb", body);
    Manifest manifest;
    manifest.version = "1.3.31";
    // The manifest allows one block, and its digest is that of the first block, so only the size
    // check can stop this download.
    manifest.packages["deb"] = {"endless.deb", kBlock, sha256_hex(body.substr(0, kBlock))};
    SystemProfile profile{manifest, {"apt-get", "install"}, "Test Linux", PackageFormat::Deb};
    for (bool signed_manifest : {true, false}) {
        SCOPED_TRACE(signed_manifest ? "signed" : "unsigned");
        DownloadServer server = server_->download_server();
        if (signed_manifest)
            server.manifest_keys_pem = signing_key_->public_pem();
        // Without Content-Length the progress is counted against the size.
        server_->inject("/downloads/linux/endless.deb", HttpFault::without_content_length());
        progress_.reports.clear();

        auto package =
            download_package(profile, PackageFormat::Deb, progress_.reporter(), kSpan, server);
        // The server's request log keeps requests from the earlier iteration. The signed pass runs
        // first and expects one request; the unsigned pass expects two in total. The last request
        // must be a plain GET, not a ranged resume of the excess.
        std::vector<test_support::ServedRequest> served =
            server_->requests("/downloads/linux/endless.deb", signed_manifest ? 1 : 2);
        // The without-Content-Length fault is injected again at the start of each iteration, so it
        // is cleared here.
        server_->clear_faults();
        ASSERT_FALSE(package);
        EXPECT_EQ(package.error(),
                  InstallFailure::payload("package is larger than the manifest says"));
        // The start and at most the one full block the size allows; no
        // report for any byte beyond it, and no second request.
        EXPECT_LE(progress_.reports.size(), 2u);
        ASSERT_FALSE(served.empty());
        EXPECT_EQ(served.back().range, std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(work_directory_path()));
    }
}

TEST_F(Download, SelectionFailuresArePayloadFailuresBeforeAnything) {
    SystemProfile profile = publish("fine.deb", "x");
    // No Arch entry exists in the manifest. Then a file name that climbs out of the work directory
    // marks the manifest as damaged. Both must fail before any progress report is made and before
    // TMPDIR is even created.
    auto unpublished = download_package(profile, PackageFormat::Arch, progress_.reporter(), kSpan,
                                        server_->download_server());
    ASSERT_FALSE(unpublished);
    EXPECT_EQ(unpublished.error(), InstallFailure::payload("package arch is not published"));

    profile.manifest.packages["deb"].file = "../escape.deb";
    auto damaged = download(profile);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error(), InstallFailure::payload("installer manifest is damaged"));

    EXPECT_TRUE(progress_.reports.empty());
    EXPECT_FALSE(std::filesystem::exists(temp_.path() / "tmp"));
}

// Both downloads run in one process and so get the same directory. The first package's file must
// still be there after the second download.
TEST_F(Download, TwoDownloadsInOneProcessShareTheWorkDirectory) {
    SystemProfile profile = publish("first.deb", "first");
    auto first = download(profile);
    ASSERT_TRUE(first) << first.error().message;
    profile = publish("second.deb", "second");
    auto second = download(profile);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(first->workDirectory(), second->workDirectory());
    EXPECT_EQ(read_file(first->packagePath()), "first");
    EXPECT_EQ(read_file(second->packagePath()), "second");
}

} // namespace
} // namespace linux_setup
