/*
 * Tests install_per_user for an AppImage served by a local HTTPS server, with HOME, XDG_DATA_HOME
 * and TMPDIR pointed into a throw-away tree. The fixture fills a SystemProfile whose manifest
 * lists the served file's name, size and SHA-256. install() runs the installer with a callback
 * that records every phase and fraction in reports_. The tests check the installed file, its mode,
 * the desktop entry and the progress reports. They also check that failures, stops and whatever
 * lies at the ".partial" path never leave a half-made file or the work directory behind.
 */
#include "engine/download/download.h"
#include "engine/install/per_user_install.h"
#include "support/files.h"
#include "support/https_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>

using namespace linux_setup;
using test_support::HttpFault;
using test_support::HttpsServer;
using test_support::read_file;
using test_support::ScopedEnv;
using test_support::sha256_hex;
using test_support::TempDir;
namespace fs = std::filesystem;

namespace {

// The literal is split after "\x7F" because E is a hex digit, and "\x7FELF" would otherwise be
// read as one longer escape.
const std::string kAppImageBytes = "\x7F"
                                   "ELF pretend AppImage " +
                                   std::string(200000, 'q');

// One call of the progress callback, kept in the order it came.
struct Report {
    Phase phase;
    double fraction;
};

// A user with throw-away home, data and temporary directories, and a real
// HTTPS server offering the AppImage.
class PerUserInstallTest : public ::testing::Test {
protected:
    // The served path must match the file name given in the manifest. The manifest's size and hash
    // are those of kAppImageBytes, so serving any other bytes makes the check fail.
    void SetUp() override {
        env_.set("HOME", (home_ / "home").string())
            .set("XDG_DATA_HOME", (home_ / "data").string())
            .set("TMPDIR", (home_ / "tmp").string());
        server_.put("/downloads/linux/QuilDrift-1.3.31.AppImage", kAppImageBytes);
        profile_.format = PackageFormat::AppImage;
        profile_.manifest.version = "1.3.31";
        profile_.manifest.packages["appimage"] = {
            "QuilDrift-1.3.31.AppImage", kAppImageBytes.size(), sha256_hex(kAppImageBytes)};
    }

    // Runs the installer without a stop token; the result is the installed file's path or an
    // InstallFailure.
    base::Result<fs::path, InstallFailure> install(const fs::path& directory) {
        return install_per_user(
            profile_, directory, false,
            [this](Phase phase, double fraction) {
                reports_.push_back({phase, fraction});
            },
            server_.download_server());
    }

    // Members are destroyed in reverse order, so env_ restores the environment before home_
    // removes the tree it pointed into.
    TempDir home_;
    ScopedEnv env_;
    HttpsServer server_;
    SystemProfile profile_;
    std::vector<Report> reports_;
};

} // namespace

TEST_F(PerUserInstallTest, InstallsTheAppImageAndRegistersIt) {
    const fs::path directory = home_ / "apps/QuilDrift";
    // The library cache as the "ldconfig" first on PATH lists it: no libfuse.
    home_.script("bin/ldconfig", "echo '\tlibc.so.6 (libc6,x86-64) => /lib/libc.so.6'");
    // The stub's folder comes first on PATH, so it is found ahead of the system ldconfig.
    env_.set("PATH", (home_ / "bin").string() + ":/usr/bin:/bin");
    auto installed = install(directory);
    ASSERT_TRUE(installed.ok()) << installed.error().message;

    EXPECT_EQ(*installed, directory / "QuilDrift.AppImage");
    EXPECT_EQ(read_file(*installed), kAppImageBytes);
    // Masking with perms::all keeps only the permission bits, which must be exactly 0755.
    EXPECT_EQ(fs::status(*installed).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_FALSE(fs::exists(directory / "QuilDrift.AppImage.partial"));
    const std::string entry = read_file(home_ / "data/applications/quil-drift.desktop");
    EXPECT_NE(entry.find("\nExec=env APPIMAGE_EXTRACT_AND_RUN=1 \"" +
                         (directory / "QuilDrift.AppImage").string() + "\" %U\n"),
              std::string::npos)
        << entry;
    EXPECT_FALSE(fs::exists(work_directory_path()));

    // The first report is Downloading at 0. The one before last is Verifying at 0.92, and the last
    // is Installing at that same 0.92.
    ASSERT_GE(reports_.size(), 3u);
    EXPECT_EQ(reports_.front().phase, Phase::Downloading);
    EXPECT_EQ(reports_.front().fraction, 0.0);
    const Report& verifying = reports_[reports_.size() - 2];
    EXPECT_EQ(verifying.phase, Phase::Verifying);
    EXPECT_DOUBLE_EQ(verifying.fraction, 0.92);
    EXPECT_EQ(reports_.back().phase, Phase::Installing);
    EXPECT_DOUBLE_EQ(reports_.back().fraction, 0.92);
}

// Whatever an earlier attempt or someone else left at the ".partial" path is
// removed and never written through: a planted link must not make us
// overwrite or create a file elsewhere.
TEST_F(PerUserInstallTest, ReplacesAnEarlierAppImageAndWhateverIsLeftAtThePartialPath) {
    const fs::path directory = home_ / "apps";
    const fs::path partial = directory / "QuilDrift.AppImage.partial";
    const fs::path victim = home_ / "home/.bashrc";
    const fs::path would_be_created = home_ / "home/.config/autostart/x.desktop";
    struct Case {
        const char* name;
        std::function<void()> leave;
    };
    const Case cases[] = {
        {"an earlier copy",
         [&] { home_.write("apps/QuilDrift.AppImage.partial", std::string(500000, 'x'), 0600); }},
        {"a link to a file", [&] { fs::create_symlink(victim, partial); }},
        {"a link to where a new file would go",
         [&] { fs::create_symlink(would_be_created, partial); }},
    };
    // The apps folder is removed and refilled for each case, so no case sees another's leftovers.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(directory);
        home_.write("apps/QuilDrift.AppImage", "old version", 0700);
        home_.write("home/.bashrc", "precious", 0644);
        fs::create_directories(would_be_created.parent_path());
        c.leave();

        auto installed = install(directory);
        ASSERT_TRUE(installed.ok()) << installed.error().message;
        EXPECT_EQ(read_file(*installed), kAppImageBytes);
        EXPECT_EQ(fs::status(*installed).permissions() & fs::perms::all, fs::perms(0755));
        // symlink_status is used so that a dangling link left at the partial path still counts as
        // present.
        EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
        EXPECT_EQ(read_file(victim), "precious");
        // The link's target folder exists, so writing through the link would have created this
        // file.
        EXPECT_FALSE(fs::exists(would_be_created));
    }
}

// The target's parent is a plain file, so creating the folder fails only at the install step. The
// message is the system's text for that error, with kind Exit.
TEST_F(PerUserInstallTest, UnusableDirectoryFailsWithTheSystemTextAfterTheDownload) {
    home_.write("not-a-directory", "plain file");
    auto installed = install(home_ / "not-a-directory/QuilDrift");
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().kind, FailureKind::Exit);
    EXPECT_EQ(installed.error().message, "Not a directory");
    EXPECT_EQ(reports_.back().phase, Phase::Installing);
    EXPECT_FALSE(fs::exists(work_directory_path()));
}

TEST_F(PerUserInstallTest, FailedDownloadsLeaveNothingBehind) {
    struct Case {
        const char* name;
        HttpFault fault;
        std::string served;
        FailureKind kind;
    };
    const Case cases[] = {
        {"not found", HttpFault::status_code(404), kAppImageBytes, FailureKind::Network},
        {"damaged", HttpFault(), kAppImageBytes + "tampered", FailureKind::Payload},
    };
    for (const Case& c : cases) {
        // Faults and content are reset for each case, so a 404 from one case cannot leak into the
        // next.
        server_.clear_faults();
        server_.put("/downloads/linux/QuilDrift-1.3.31.AppImage", c.served);
        // The "damaged" case's default HttpFault has no status, so nothing is injected; the extra
        // bytes alone break the size and hash check and give a Payload failure.
        if (c.fault.status)
            server_.inject("/downloads/linux/QuilDrift-1.3.31.AppImage", c.fault);
        const fs::path directory = home_ / "never-created";
        auto installed = install(directory);
        ASSERT_FALSE(installed.ok()) << c.name;
        EXPECT_EQ(installed.error().kind, c.kind) << c.name;
        // Both failures come before the install step, so the target folder is never created.
        EXPECT_FALSE(fs::exists(directory)) << c.name;
        EXPECT_FALSE(fs::exists(work_directory_path())) << c.name;
    }
}

// A stop requested mid-download or just before the copy is published leaves
// the AppImage installed before exactly as it was, and nothing half-made.
TEST_F(PerUserInstallTest, AStopLeavesTheInstalledAppImageAndNoPartialCopy) {
    const fs::path directory = home_ / "apps/QuilDrift";
    fs::create_directories(directory);
    const std::string old_bytes = "the AppImage installed before";
    // These bytes must still be there after each stop, whichever way it comes.
    std::ofstream(directory / "QuilDrift.AppImage") << old_bytes;

    // When the stop comes: while the download is stalled, or once the
    // package is verified and about to be copied.
    for (bool during_download : {true, false}) {
        SCOPED_TRACE(during_download ? "during the download" : "before the copy is published");
        server_.clear_faults();
        // The response stalls partway, so a stop requested during the download meets a transfer
        // that is still running.
        if (during_download)
            server_.inject("/downloads/linux/QuilDrift-1.3.31.AppImage",
                           HttpFault::stalled_after(70000, 60));
        std::stop_source stop;
        auto installed = install_per_user(
            profile_, directory, false,
            [&](Phase phase, double fraction) {
                // This stops at the first Downloading report above zero, once some bytes have
                // arrived, or else at the first Installing report, after verification but before
                // the copy replaces the old file.
                if (during_download ? phase == Phase::Downloading && fraction > 0
                                    : phase == Phase::Installing)
                    stop.request_stop();
            },
            server_.download_server(), stop.get_token());
        ASSERT_FALSE(installed.ok());
        // A stop gives the cancelled failure, not a network or exit failure.
        EXPECT_EQ(installed.error(), InstallFailure::cancelled());
        EXPECT_EQ(read_file(directory / "QuilDrift.AppImage"), old_bytes);
        EXPECT_FALSE(fs::exists(directory / "QuilDrift.AppImage.partial"));
        EXPECT_FALSE(fs::exists(work_directory_path()));
    }
}
