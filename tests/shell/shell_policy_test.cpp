#include "shell/content_type.h"
#include "shell/page_origin.h"
#include "shell/webview_paths.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(ContentTypeTest, FollowsTheExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/css/base.css", "text/css; charset=utf-8"},
        {"/js/flows/installFlow.js", "text/javascript; charset=utf-8"},
        {"/assets/mark.svg", "image/svg+xml"},
        {"/assets/logo.png", "image/png"},
        {"/js/main.json", "application/octet-stream"},
        {"/js/main.js.map", "application/octet-stream"},
        {"/css/.js", "application/octet-stream"},
        {"/HTML", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases)
        EXPECT_EQ(shell::content_type_for(path), type) << path;
}

TEST(PageOriginTest, RequestPathsNameFilesOfThePage) {
    EXPECT_EQ(shell::page_file_path(""), "/index.html");
    EXPECT_EQ(shell::page_file_path("/"), "/index.html");
    EXPECT_EQ(shell::page_file_path("/css/base.css"), "/css/base.css");
    EXPECT_EQ(shell::page_file_path("css/base.css"), std::nullopt);
}

TEST(PageOriginTest, OnlyTheStartPageMayBecomeTheDocument) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"quil-drift-setup://app/index.html", true},
        {"quil-drift-setup://app/", true},
        {"quil-drift-setup://app/index.html?retry=1#top", true},
        {"quil-drift-setup://app/js/main.js", false},
        {"quil-drift-setup://app/index.htmlx", false},
        {"quil-drift-setup://app", false},
        {"quil-drift-setup://app.evil/index.html", false},
        {"quil-drift-setup://app@evil/index.html", false},
        {"quil-drift-setup://app:80/index.html", false},
        {"quil-drift-setup://other/index.html", false},
        {"https://app/index.html", false},
        {"http://127.0.0.1/", false},
        {"about:blank", false},
        {"data:text/html,x", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto& [uri, allowed] : cases)
        EXPECT_EQ(shell::may_navigate_to(uri), allowed) << uri;
}

TEST(WebviewPathsTest, DataDirectoryLivesInTheTemporaryDirectory) {
    EXPECT_EQ(shell::webview_data_directory("/var/tmp/x"), "/var/tmp/x/QuilDriftSetup-webview");
    EXPECT_EQ(shell::webview_data_directory(nullptr), "/tmp/QuilDriftSetup-webview");
    EXPECT_EQ(shell::webview_data_directory(""), "/tmp/QuilDriftSetup-webview");
}

TEST(WebviewPathsTest, NearestExistingDirectoryWalksUpLexically) {
    auto root =
        std::filesystem::temp_directory_path() / ("shell-paths-" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "a");
    std::ofstream(root / "file") << "x";
    std::filesystem::create_directory_symlink(root / "a", root / "link");

    EXPECT_EQ(shell::nearest_existing_directory((root / "a").string()), root / "a");
    EXPECT_EQ(shell::nearest_existing_directory((root / "a/b/c").string()), root / "a");
    EXPECT_EQ(shell::nearest_existing_directory((root / "file/b").string()), root);
    EXPECT_EQ(shell::nearest_existing_directory((root / "link/new").string()), root / "link");
    EXPECT_EQ(shell::nearest_existing_directory("relative-missing/x"), std::nullopt);
    EXPECT_EQ(shell::nearest_existing_directory(""), std::nullopt);
    std::filesystem::remove_all(root);
}

} // namespace
