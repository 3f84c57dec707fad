/*
 * Tests how download_package treats whatever already sits at the work directory path under TMPDIR:
 * a directory of another user, a symbolic link, a directory others can write to, a plain file, its
 * own stale directory, and a symbolic link named like the package. It also covers creating a
 * missing TMPDIR and falling back from an empty one. Each test plants its obstacle at work_,
 * downloads the single package the suite serves, and checks both the exact refusal message and
 * that the obstacle was left as it was.
 */
#include "engine/download/download.h"
#include "support/files.h"
#include "support/https_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace linux_setup {
namespace {

using test_support::HttpsServer;
using test_support::read_file;
using test_support::sha256_hex;

// A user id the test hands the planted files to; it needs no account on the machine.
constexpr uid_t kOtherUser = 12345;
const std::string kBody = "package bytes";

// The work directory's name is predictable, so someone else may have put
// something there first; the download must neither use it nor remove it.
class DownloadWorkDirectory : public testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new HttpsServer();
        // The one package every test downloads is published once for the whole suite.
        server_->put("/downloads/linux/safe.deb", kBody);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        tmp_ = temp_.path() / "tmp";
        // TMPDIR is created here, unlike in the other suites, so obstacles can be planted inside
        // it before downloading.
        std::filesystem::create_directories(tmp_);
        env_.set("TMPDIR", tmp_.string());
        // Computed only after TMPDIR is set, because the path depends on it.
        work_ = work_directory_path();
    }

    base::Result<DownloadedPackage, InstallFailure> download() {
        Manifest manifest{"1", {}};
        manifest.packages["deb"] = {"safe.deb", kBody.size(), sha256_hex(kBody)};
        SystemProfile profile{manifest, {}, "Test", PackageFormat::Deb};
        return download_package(
            profile, PackageFormat::Deb, [](Phase, double) {}, 0.78, server_->download_server());
    }

    // Every refusal is a Network failure whose message names the work directory and gives `reason`
    // after a colon.
    void expect_refused(const base::Result<DownloadedPackage, InstallFailure>& result,
                        const std::string& reason) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, FailureKind::Network);
        EXPECT_EQ(result.error().message,
                  "refusing to use the work directory " + work_.string() + ": " + reason);
    }

    static HttpsServer* server_;
    test_support::TempDir temp_;
    test_support::ScopedEnv env_;
    std::filesystem::path tmp_;
    std::filesystem::path work_;
};

HttpsServer* DownloadWorkDirectory::server_ = nullptr;

TEST_F(DownloadWorkDirectory, LeavesADirectoryOfAnotherUserAlone) {
    if (geteuid() != 0)
        GTEST_SKIP() << "planting a directory of another user needs root";
    ASSERT_EQ(mkdir(work_.c_str(), 0755), 0);
    // The planted file and the directory both belong to the other user, and the file's content
    // must survive the refusal.
    std::ofstream(work_ / "safe.deb") << "planted";
    ASSERT_EQ(chown((work_ / "safe.deb").c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(chown(work_.c_str(), kOtherUser, kOtherUser), 0);

    expect_refused(download(), "it belongs to another user");
    EXPECT_EQ(read_file(work_ / "safe.deb"), "planted");
}

TEST_F(DownloadWorkDirectory, DoesNotFollowASymbolicLink) {
    std::filesystem::path elsewhere = temp_.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, work_);

    expect_refused(download(), "it is a symbolic link");
    EXPECT_TRUE(std::filesystem::is_symlink(work_));
    // An empty target shows that nothing was written through the link.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(DownloadWorkDirectory, RefusesADirectoryOthersCanWriteTo) {
    // The modes cover group-writable, other-writable, and world-writable with the sticky bit. Each
    // one must be refused, and the directory must be left in place.
    for (mode_t mode : {0775, 0757, 01777}) {
        SCOPED_TRACE(mode);
        std::filesystem::remove_all(work_);
        // The mode is set with chmod after mkdir, because mkdir's mode is narrowed by the umask.
        ASSERT_EQ(mkdir(work_.c_str(), 0700), 0);
        ASSERT_EQ(chmod(work_.c_str(), mode), 0);
        expect_refused(download(), "other users can write to it");
        EXPECT_TRUE(std::filesystem::is_directory(work_));
    }
}

TEST_F(DownloadWorkDirectory, RefusesAFileInItsPlace) {
    std::ofstream(work_) << "not a directory";
    expect_refused(download(), "it is not a directory");
}

TEST_F(DownloadWorkDirectory, ReusesItsOwnPrivateDirectory) {
    ASSERT_EQ(mkdir(work_.c_str(), 0700), 0);
    std::ofstream(work_ / "safe.deb") << "stale content from an earlier attempt";
    auto package = download();
    ASSERT_TRUE(package) << package.error().message;
    EXPECT_EQ(read_file(package->packagePath()), kBody);
    struct stat status {};
    stat(work_.c_str(), &status);
    // The reused directory is left at 0755, and the stale package file is replaced by the
    // downloaded body.
    EXPECT_EQ(status.st_mode & 07777, 0755u);
}

TEST_F(DownloadWorkDirectory, NeverWritesThroughASymbolicLinkNamedLikeThePackage) {
    std::filesystem::path victim = temp_.path() / "victim";
    std::ofstream(victim) << "keep me";
    ASSERT_EQ(mkdir(work_.c_str(), 0700), 0);
    // The link stands where the package file would be written. The download must fail, and the
    // link's target must keep its content.
    std::filesystem::create_symlink(victim, work_ / "safe.deb");

    auto package = download();
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error().kind, FailureKind::Network);
    EXPECT_EQ(read_file(victim), "keep me");
}

TEST_F(DownloadWorkDirectory, CreatesMissingTemporaryDirectories) {
    std::filesystem::path nested = temp_.path() / "not" / "yet" / "there";
    env_.set("TMPDIR", nested.string());
    auto package = download();
    ASSERT_TRUE(package) << package.error().message;
    EXPECT_EQ(package->workDirectory().parent_path(), nested);
}

TEST_F(DownloadWorkDirectory, UncreatableDirectoryGivesTheSystemsText) {
    std::filesystem::path file = temp_.path() / "plain-file";
    std::ofstream(file) << "x";
    // Creating a directory under a regular file fails with ENOTDIR. The system's text for it is
    // the whole failure message.
    env_.set("TMPDIR", (file / "sub").string());
    auto package = download();
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error(), InstallFailure::network("Not a directory"));
}

TEST_F(DownloadWorkDirectory, EmptyOrRelativeTemporaryDirectoryStillGivesAnAbsolutePath) {
    // An empty TMPDIR falls back to /tmp, and a relative one still yields an absolute work
    // directory path.
    env_.set("TMPDIR", "");
    EXPECT_EQ(work_directory_path().parent_path(), "/tmp");
    env_.set("TMPDIR", "relative/tmp");
    EXPECT_TRUE(work_directory_path().is_absolute());
}

} // namespace
} // namespace linux_setup
