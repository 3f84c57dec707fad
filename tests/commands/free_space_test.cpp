#include "commands/free_space.h"
#include "support/small_file_system.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace setup {
namespace {

TEST(FreeSpace, WalksUpToTheNearestExistingAncestor) {
    test_support::TempDir temp;
    const std::string root = temp.path().string();
    temp.write("file", "x");
    std::filesystem::create_symlink(temp / "gone", temp / "dangling");
    std::filesystem::create_symlink(temp / "file", temp / "link");
    struct Case {
        std::string path;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {root, root},
        {root + "/a/b/c", root},
        {root + "/a/b/c/", root},
        {root + "/a/./b/.", root},
        {root + "/file", root + "/file"},
        {root + "/file/below", root + "/file"},
        {root + "/link", root + "/link"},
        {root + "/dangling", root}, // links are followed: a dangling one is missing
        {root + "/dangling/x", root},
        {root + std::string("/nul\0byte", 9), root},
        {"/", "/"},
        {"/no-such-top-level-dir/x", "/"},
        {"", std::nullopt},
        // The walk never falls back to the current directory.
        {"no-such-relative-dir/x/y", std::nullopt},
        {"no-such-relative-dir", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(nearest_existing_path(c.path), c.expected);
    }
}

TEST(FreeSpace, QueriesTheFileSystemOfTheExistingAncestor) {
    test_support::TempDir temp;
    test_support::SmallFileSystem small(temp / "small");
    if (small.unavailable())
        GTEST_SKIP() << *small.unavailable();
    const std::string inside = small.path().string();
    struct Case {
        std::string path;
        std::optional<std::uint64_t> expected;
    };
    const Case cases[] = {
        {inside, test_support::SmallFileSystem::kBytes},
        // Not yet there: the tmpfs holds its nearest existing ancestor.
        {inside + "/new/dir", test_support::SmallFileSystem::kBytes},
        // /proc reports no free blocks at all.
        {"/proc/no-such-dir/x", 0},
        {"", std::nullopt},
        {"no-such-relative-dir/x", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(free_space(c.path), c.expected) << c.path;
    // Beside the tmpfs is another file system with a figure of its own.
    EXPECT_NE(free_space((temp / "new/dir").string()), test_support::SmallFileSystem::kBytes);
}

} // namespace
} // namespace setup
