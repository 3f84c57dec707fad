#include "commands/free_space.h"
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
    // /proc reports no free blocks at all, so the answer shows which file
    // system was asked.
    EXPECT_EQ(free_space("/proc/no-such-dir/x"), std::optional<std::uint64_t>(0));

    test_support::TempDir temp;
    const std::optional<std::uint64_t> bytes = free_space((temp / "new/dir").string());
    ASSERT_TRUE(bytes.has_value());

    EXPECT_EQ(free_space(""), std::nullopt);
    EXPECT_EQ(free_space("no-such-relative-dir/x"), std::nullopt);
}

} // namespace
} // namespace setup
