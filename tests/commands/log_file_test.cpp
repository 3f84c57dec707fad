/*
 * Tests LogFile. Opening creates the log directory chain and the log file with private modes, and
 * a later open appends to the same file. A log that has reached kLogRotateBytes is rotated into
 * kOldLogFileName. A single run's writes are capped near kRunLogLimitBytes and end with a closing
 * note. Any unusable place yields a log that reports it is not writable and silently drops text,
 * without writing through links or outside the sandbox.
 */
#include "commands/log_file.h"
#include "support/files.h"
#include "support/temp_dir.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace setup {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// lstat reports a link itself rather than its target, and the mask keeps the permission and
// special bits only.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(LogFile, CreatesAPrivateDirectoryAndFile) {
    TempDir root;
    const fs::path directory = root / "state/deeper/quil-drift-setup";
    {
        LogFile log = LogFile::open(directory);
        ASSERT_TRUE(log.writable());
        log.append("first run\n");
    }
    LogFile::open(directory).append("second run\n");

    EXPECT_EQ(test_support::read_file(directory / kLogFileName), "first run\nsecond run\n");
    // The intermediate "state" directory is also 0700, so every level that open creates is
    // private, not just the last.
    EXPECT_EQ(mode_of(root / "state"), 0700u);
    EXPECT_EQ(mode_of(directory), 0700u);
    EXPECT_EQ(mode_of(directory / kLogFileName), 0600u);
}

// A log that reached the limit becomes the old log, replacing the one before
// it; together they hold the latest runs and stay about 1 MiB.
TEST(LogFile, RotatesAFullLogAndBoundsOneRun) {
    TempDir root;
    const fs::path directory = root / "logs";
    // Exactly kLogRotateBytes already in the log, so this open must rotate it; "oldest" in
    // setup.log.1 must be replaced.
    const std::string full(kLogRotateBytes, 'o');
    root.write("logs/setup.log.1", "oldest");
    root.write("logs/setup.log", full);

    LogFile log = LogFile::open(directory);
    const std::string line(1000, 'n');
    // Writes twice the per-run limit in 1000-byte lines, so the cap must cut in partway through.
    for (std::uint64_t written = 0; written < 2 * kRunLogLimitBytes; written += line.size())
        log.append(line);

    EXPECT_EQ(test_support::read_file(directory / kOldLogFileName), full);
    const std::string current = test_support::read_file(directory / kLogFileName);
    // Up to 100 bytes over the limit are allowed, for the note that ends the run's log.
    EXPECT_LE(current.size(), kRunLogLimitBytes + 100);
    EXPECT_TRUE(current.ends_with("its log is full)\n")) << current.substr(current.size() - 80);

    // Short of the limit nothing moves.
    LogFile::open(directory).append("next\n");
    // The log is now below the rotation size, so a new open appends after the note instead of
    // rotating.
    EXPECT_TRUE(test_support::read_file(directory / kLogFileName).ends_with("full)\nnext\n"));
    EXPECT_EQ(fs::file_size(directory / kOldLogFileName), full.size());
}

// Whatever stands in the way, opening gives a log that drops its text, and
// nothing outside the log directory is written through a link.
TEST(LogFile, UnusablePlacesGiveALogThatKeepsNothing) {
    struct Case {
        const char* name;
        std::function<fs::path(TempDir&)> arrange; // gives the log directory
    };
    // Each case returns the log directory it set up; the symlink cases point into "elsewhere",
    // which the checks below inspect.
    const Case cases[] = {
        {"directory is relative", [](TempDir&) { return fs::path(".local/state/logs"); }},
        {"directory is a file", [](TempDir& root) { return root.write("state", "a file"); }},
        {"parent is a file",
         [](TempDir& root) {
             root.write("state", "a file");
             return root / "state/quil-drift-setup";
         }},
        {"directory is a link",
         [](TempDir& root) {
             fs::create_directories(root / "elsewhere");
             fs::create_symlink(root / "elsewhere", root / "logs");
             return root / "logs";
         }},
        {"log is a link",
         [](TempDir& root) {
             root.write("elsewhere/target", "untouched");
             fs::create_directories(root / "logs");
             fs::create_symlink(root / "elsewhere/target", root / "logs/setup.log");
             return root / "logs";
         }},
        {"log is a FIFO",
         [](TempDir& root) {
             fs::create_directories(root / "logs");
             EXPECT_EQ(::mkfifo((root / "logs/setup.log").c_str(), 0600), 0);
             return root / "logs";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const fs::path directory = c.arrange(root);
        // Inside the sandbox, so a relative directory that is wrongly taken
        // lands there too.
        const fs::path previous = fs::current_path();
        // Moves into the sandbox so that a relative directory, if wrongly used, would be created
        // under root and be caught by the check on ".local".
        fs::current_path(root.path());
        LogFile log = LogFile::open(directory);
        EXPECT_FALSE(log.writable());
        log.append("dropped\n");
        EXPECT_FALSE(fs::exists(root / ".local"));
        fs::current_path(previous);
        // In the link cases nothing may appear in or change under "elsewhere": no setup.log
        // through the directory link, and the link target keeps "untouched".
        if (fs::exists(root / "elsewhere")) {
            EXPECT_FALSE(fs::exists(root / "elsewhere/setup.log"));
            if (fs::exists(root / "elsewhere/target")) {
                EXPECT_EQ(test_support::read_file(root / "elsewhere/target"), "untouched");
            }
        }
    }
}

} // namespace
} // namespace setup
