// Broken transfers against the real loopback server: what is asked for
// again, what is appended, what starts from zero, and what a retry finds.
#include "engine/download/download.h"
#include "support/files.h"
#include "support/https_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <numeric>
#include <random>
#include <stop_token>
#include <thread>

namespace linux_setup {
namespace {

using test_support::HttpFault;
using test_support::HttpsServer;
using test_support::ServedRequest;
using test_support::sha256_hex;

constexpr double kSpan = 0.78;
constexpr std::uint64_t kBlock = 65536;
constexpr std::uint64_t kSize = 6 * kBlock + 1234;
// Where the faults below break the first transfer off: mid-block.
constexpr std::size_t kBreak = 2 * kBlock + 777;

std::string random_bytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

std::uint64_t bytes_served(const std::vector<ServedRequest>& requests) {
    return std::accumulate(requests.begin(), requests.end(), std::uint64_t{0},
                           [](std::uint64_t sum, const ServedRequest& r) { return sum + r.sent; });
}

// Keeps every download's facts, for the requests they list.
struct FactsLog : RunLog {
    std::vector<DownloadFacts> downloads;
    void package_downloaded(const DownloadFacts& facts) override { downloads.push_back(facts); }
};

class DownloadResume : public testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new HttpsServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override { env_.set("TMPDIR", (temp_.path() / "tmp").string()); }

    SystemProfile publish(const std::string& file) {
        server_->put("/downloads/linux/" + file, body_);
        Manifest manifest{"1.3.31", {}};
        manifest.packages["deb"] = {file, body_.size(), sha256_hex(body_)};
        return SystemProfile{manifest, {"apt-get", "install"}, "Test Linux", PackageFormat::Deb};
    }

    base::Result<DownloadedPackage, InstallFailure> download(const SystemProfile& profile,
                                                             PartialDownload* partial = nullptr) {
        fractions_.clear();
        DownloadRetry retry{std::vector<std::chrono::milliseconds>(4), partial};
        return download_package(
            profile, PackageFormat::Deb,
            [this](Phase, double fraction) { fractions_.push_back(fraction); }, kSpan,
            server_->download_server(), {}, log_, retry);
    }

    void expect_monotonic_progress() const {
        ASSERT_FALSE(fractions_.empty());
        for (std::size_t i = 1; i < fractions_.size(); ++i)
            EXPECT_GE(fractions_[i], fractions_[i - 1]) << "report " << i;
        EXPECT_DOUBLE_EQ(fractions_.back(), kSpan);
    }

    static HttpsServer* server_;
    const std::string body_ = random_bytes(kSize, 11);
    test_support::TempDir temp_;
    test_support::ScopedEnv env_;
    std::vector<double> fractions_;
    FactsLog log_;
};

HttpsServer* DownloadResume::server_ = nullptr;

// Each case breaks the first transfer off at kBreak and lets the server
// answer the request for the rest its own way.
TEST_F(DownloadResume, ABrokenTransferGoesOnOrStartsAgain) {
    struct Case {
        const char* name;
        HttpFault twist;
        std::vector<int> statuses; // of the requests, in order
        bool appended;             // the second request's bytes were appended
    };
    auto twisted = [](void (*set)(HttpFault&)) {
        HttpFault fault;
        set(fault);
        return fault;
    };
    const Case cases[] = {
        {"resumed after a drop", {}, {200, 206}, true},
        {"a server that ignores Range starts from zero",
         twisted([](HttpFault& f) { f.ignore_range = true; }),
         {200, 200},
         false},
        // If-Range names the first ETag, so the server sends the whole file.
        {"a changed ETag starts from zero",
         twisted([](HttpFault& f) { f.etag_per_request = true; }),
         {200, 200},
         false},
        // A 206 that does not start where the part ends is never appended:
        // the file starts again from zero with a plain request.
        {"a wrong Content-Range starts from zero once",
         twisted([](HttpFault& f) { f.wrong_content_range = true; }),
         {200, 206, 200},
         false},
    };
    const std::string rest = "bytes=" + std::to_string(kBreak) + "-";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = "resume-" + std::to_string(&c - cases) + ".deb";
        const std::string path = "/downloads/linux/" + file;
        SystemProfile profile = publish(file);
        HttpFault fault = c.twist;
        fault.drop_after = kBreak;
        server_->inject(path, fault.dropping_only_on({1}));
        log_.downloads.clear();

        auto package = download(profile);
        ASSERT_TRUE(package) << package.error().message;
        EXPECT_EQ(test_support::read_file(package->packagePath()), body_);
        expect_monotonic_progress();

        std::vector<ServedRequest> served = server_->requests(path, c.statuses.size());
        std::vector<int> statuses;
        for (const ServedRequest& request : served)
            statuses.push_back(request.status);
        EXPECT_EQ(statuses, c.statuses);
        ASSERT_GE(served.size(), 2u);
        EXPECT_EQ(served[0].range, std::nullopt);
        EXPECT_EQ(served[1].range, rest);
        EXPECT_NE(served[1].if_range, std::nullopt);
        if (c.appended) {
            EXPECT_LE(bytes_served(served), kSize + kBlock);
        }

        // The log has a line per request, each with its range.
        ASSERT_EQ(log_.downloads.size(), 1u);
        const DownloadFacts& facts = log_.downloads[0];
        ASSERT_EQ(facts.attempts.size(), served.size());
        EXPECT_EQ(facts.attempts[0].range_from, std::nullopt);
        EXPECT_EQ(facts.attempts[1].range_from, kBreak);
        EXPECT_EQ(facts.attempts[1].status, c.statuses[1]);
        EXPECT_EQ(facts.attempts.back().ending.substr(0, 8), "complete");
    }
}

TEST_F(DownloadResume, FiveBreaksInARowFailClearlyAndLeaveNothing) {
    SystemProfile profile = publish("always-drops.deb");
    server_->inject("/downloads/linux/always-drops.deb", HttpFault::dropped_after(kBreak));
    auto package = download(profile);
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error().kind, FailureKind::Network);
    EXPECT_NE(package.error().message.find("bytes remaining"), std::string::npos)
        << package.error().message;
    EXPECT_EQ(server_->requests("/downloads/linux/always-drops.deb", 5).size(), 5u);
    EXPECT_FALSE(std::filesystem::exists(work_directory_path()));
}

// A stop does not wait for the pause before the next request to end.
TEST_F(DownloadResume, AStopEndsThePauseAtOnce) {
    const std::string path = "/downloads/linux/paused.deb";
    SystemProfile profile = publish("paused.deb");
    server_->inject(path, HttpFault::dropped_after(kBreak));
    std::stop_source stop;
    // Once the first request has ended, the download is in its pause.
    std::jthread stopper([&] {
        server_->requests(path, 1);
        stop.request_stop();
    });
    DownloadRetry retry{{std::chrono::hours(1)}};
    auto package = download_package(
        profile, PackageFormat::Deb, [](Phase, double) {}, kSpan, server_->download_server(),
        stop.get_token(), no_run_log(), retry);
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error(), InstallFailure::cancelled());
    EXPECT_EQ(server_->requests(path).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(work_directory_path()));
}

// The first run's five requests all break off; the part stays for the next
// run of this process, which asks only for the rest.
TEST_F(DownloadResume, ARetryGoesOnFromThePartTheNetworkFailureLeft) {
    const std::string path = "/downloads/linux/retry.deb";
    SystemProfile profile = publish("retry.deb");
    server_->inject(path, HttpFault::dropped_after(kBreak).dropping_only_on({1, 2, 3, 4, 5}));
    const PackageEntry& entry = profile.manifest.packages["deb"];

    PartialDownload partial;
    auto failed = download(profile, &partial);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, FailureKind::Network);
    const std::filesystem::path part = work_directory_path() / "retry.deb";
    EXPECT_EQ(std::filesystem::file_size(part), kBreak);
    EXPECT_EQ(partial.bytes_for(entry.file, *entry.sha256), kBreak);

    auto package = download(profile, &partial);
    ASSERT_TRUE(package) << package.error().message;
    EXPECT_EQ(test_support::read_file(package->packagePath()), body_);
    std::vector<ServedRequest> served = server_->requests(path, 6);
    ASSERT_EQ(served.size(), 6u);
    EXPECT_EQ(served[5].range, "bytes=" + std::to_string(kBreak) + "-");
    EXPECT_EQ(served[5].status, 206);
    EXPECT_LE(bytes_served(served), kSize + kBlock);
    EXPECT_EQ(partial.bytes_for(entry.file, *entry.sha256), 0u);
}

// Any end but a network failure removes the part, and so does the end of
// the object that kept it.
TEST_F(DownloadResume, APartGoesWithAnyOtherEnd) {
    const std::string path = "/downloads/linux/other-end.deb";
    SystemProfile profile = publish("other-end.deb");
    server_->inject(path, HttpFault::dropped_after(kBreak).dropping_only_on({1, 2, 3, 4, 5}));
    {
        PartialDownload partial;
        ASSERT_FALSE(download(profile, &partial));
        EXPECT_TRUE(std::filesystem::exists(work_directory_path()));
    }
    EXPECT_FALSE(std::filesystem::exists(work_directory_path()));

    server_->inject(path, HttpFault::dropped_after(kBreak).dropping_only_on({1, 2, 3, 4, 5}));
    PartialDownload partial;
    ASSERT_FALSE(download(profile, &partial));
    // The server's file changes: the rest no longer fits the digest.
    server_->put(path, random_bytes(kSize, 12));
    auto package = download(profile, &partial);
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error(), InstallFailure::payload("checksum mismatch"));
    EXPECT_FALSE(std::filesystem::exists(work_directory_path()));
    EXPECT_FALSE(partial.take());
}

} // namespace
} // namespace linux_setup
