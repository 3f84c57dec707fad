/*
 * Checks the shell's pure policy functions against tables of inputs: content types by extension,
 * the page origin's request paths and navigation targets, and where the web view's data directory
 * goes and how it is chosen. It also covers how bridge messages are parsed and bounded in depth
 * and size, and how many crashes within a minute are tolerated. The table-driven tests label each
 * failure with its input, so one run reports every mismatch. The data-directory tests each work in
 * a fresh mkdtemp directory that TearDown removes.
 */
#include "base/path_walk.h"
#include "shell/bridge_message.h"
#include "shell/content_type.h"
#include "shell/crash_limit.h"
#include "shell/page_origin.h"
#include "shell/webview_paths.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

TEST(ContentTypeTest, FollowsTheExtension) {
    // Only the final extension counts, and only in lower case. "/js/main.js.map" and
    // "/js/main.json" fall to octet-stream, as do a name that is nothing but ".js" and "/HTML".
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
    // An empty path and "/" both name the start page. A path without a leading slash is refused
    // with nullopt rather than resolved.
    EXPECT_EQ(shell::page_file_path(""), "/index.html");
    EXPECT_EQ(shell::page_file_path("/"), "/index.html");
    EXPECT_EQ(shell::page_file_path("/css/base.css"), "/css/base.css");
    EXPECT_EQ(shell::page_file_path("css/base.css"), std::nullopt);
}

TEST(PageOriginTest, OnlyTheStartPageMayBecomeTheDocument) {
    // Only the custom scheme with host exactly "app" and a path of "/" or "/index.html" is
    // accepted, with any query or fragment. Lookalike hosts, userinfo, a port, other hosts, other
    // schemes, the bare origin with no path and an empty string are refused.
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
    // The fixed name goes under the given temporary directory; a null or empty value falls back to
    // /tmp.
    EXPECT_EQ(shell::webview_data_directory("/var/tmp/x"), "/var/tmp/x/QuilDriftSetup-webview");
    EXPECT_EQ(shell::webview_data_directory(nullptr), "/tmp/QuilDriftSetup-webview");
    EXPECT_EQ(shell::webview_data_directory(""), "/tmp/QuilDriftSetup-webview");
}

TEST(PathWalkTest, NearestExistingDirectoryWalksUpLexically) {
    // The process id in the name keeps parallel runs of this test apart.
    auto root =
        std::filesystem::temp_directory_path() / ("shell-paths-" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "a");
    std::ofstream(root / "file") << "x";
    std::filesystem::create_directory_symlink(root / "a", root / "link");

    EXPECT_EQ(base::nearest_existing_directory((root / "a").string()), (root / "a").string());
    // The walk is lexical. "file/b" stops at root because a file is not a directory, and
    // "link/new" stops at "link" without resolving it to "a". Relative and empty paths give
    // nullopt.
    EXPECT_EQ(base::nearest_existing_directory((root / "a/b/c").string()), (root / "a").string());
    EXPECT_EQ(base::nearest_existing_directory((root / "file/b").string()), (root).string());
    EXPECT_EQ(base::nearest_existing_directory((root / "link/new").string()),
              (root / "link").string());
    EXPECT_EQ(base::nearest_existing_directory("relative-missing/x"), std::nullopt);
    EXPECT_EQ(base::nearest_existing_directory(""), std::nullopt);
    std::filesystem::remove_all(root);
}

TEST(BridgeMessageTest, ReadsTheThreeOperationsAndRefusesEverythingElse) {
    using Op = shell::BridgeMessage::Op;
    struct Case {
        std::string text;
        std::optional<Op> op; // nothing: refused with `error`
        std::string command;
        nlohmann::json args;
        std::string error;
    };
    // Inside the outer object, 63 nested arrays make 64 levels and are accepted; 64 arrays make 65
    // levels and are refused as malformed.
    const std::string deep = std::string(63, '[') + std::string(63, ']');
    // Brackets inside strings do not count toward depth, as the 200-'[' string and the
    // escaped-quote string show. A string ending in an escaped backslash closes at its quote, so
    // after the object and outer array 62 more arrays reach 64 and pass, while 63 reach 65 and
    // fail.
    const std::string too_deep = std::string(64, '[') + std::string(64, ']');
    // For invoke, missing args become an empty object and explicit null stays null; minimize
    // ignores a non-string command. A missing or non-string command for invoke, a non-string or
    // missing op, a top-level array, invalid UTF-8, non-JSON and empty text are all malformed.
    // Only a well-formed message with an unknown op gets "unknown operation".
    const std::vector<Case> cases = {
        {R"({"op":"invoke","command":"free_space","args":{"path":"/"}})",
         Op::Invoke,
         "free_space",
         {{"path", "/"}},
         ""},
        {R"({"op":"invoke","command":"exit_setup"})", Op::Invoke, "exit_setup",
         nlohmann::json::object(), ""},
        {R"({"op":"invoke","command":"x","args":null})", Op::Invoke, "x", nullptr, ""},
        {R"({"op":"minimize","command":5})", Op::Minimize, "", nullptr, ""},
        {R"({"op":"startDragging"})", Op::StartDragging, "", nullptr, ""},
        {R"({"op":"invoke","command":"x","args":)" + deep + "}", Op::Invoke, "x",
         nlohmann::json::parse(deep), ""},
        {R"({"op":"invoke","command":"x","args":)" + too_deep + "}",
         {},
         "",
         {},
         "malformed message"},
        {R"({"op":"invoke","command":"x","args":")" + std::string(200, '[') + R"("})", Op::Invoke,
         "x", std::string(200, '['), ""},
        {R"({"op":"invoke","command":"x","args":"\"[[["})", Op::Invoke, "x", "\"[[[", ""},
        // A string that ends in an escaped backslash ends at its quote: the
        // brackets after it count.
        {R"({"op":"invoke","command":"x","args":["\\",)" + std::string(62, '[') +
             std::string(62, ']') + "]}",
         Op::Invoke, "x",
         nlohmann::json::parse(R"(["\\",)" + std::string(62, '[') + std::string(62, ']') + "]"),
         ""},
        {R"({"op":"invoke","command":"x","args":["\\",)" + std::string(63, '[') +
             std::string(63, ']') + "]}",
         {},
         "",
         {},
         "malformed message"},
        {R"({"op":"invoke","args":{}})", {}, "", {}, "malformed message"},
        {R"({"op":"invoke","command":7})", {}, "", {}, "malformed message"},
        {R"({"op":7})", {}, "", {}, "malformed message"},
        {R"({"command":"x"})", {}, "", {}, "malformed message"},
        {R"(["op","invoke"])", {}, "", {}, "malformed message"},
        {R"({"op":"close"})", {}, "", {}, "unknown operation"},
        {"{\"op\":\"invoke\",\"command\":\"\xff\"}", {}, "", {}, "malformed message"},
        {"not json", {}, "", {}, "malformed message"},
        {"", {}, "", {}, "malformed message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        auto parsed = shell::parse_bridge_message(c.text);
        // For refused cases only the error text is checked.
        if (!c.op) {
            ASSERT_FALSE(parsed.ok());
            EXPECT_EQ(parsed.error(), c.error);
            continue;
        }
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        EXPECT_EQ(parsed->op, *c.op);
        EXPECT_EQ(parsed->command, c.command);
        // Args are compared only for invoke; the other operations' args are not checked.
        if (c.op == Op::Invoke) {
            EXPECT_EQ(parsed->args, c.args);
        }
    }
}

TEST(BridgeMessageTest, SizeIsLimitedToOneMebibyte) {
    // Builds a message of exactly `size` bytes by padding the empty args string. The frame is 39
    // bytes, and inserting at size-2 lands between the two quotes, so a size of 45 gives
    // "args":"aaaaaa"}.
    auto message_of_size = [](std::size_t size) {
        const std::string frame = R"({"op":"invoke","command":"x","args":""})";
        std::string text = frame;
        text.insert(text.size() - 2, std::string(size - frame.size(), 'a'));
        return text;
    };
    // Exactly the limit is accepted; one byte over is refused with the same generic error as any
    // other bad message.
    EXPECT_TRUE(shell::parse_bridge_message(message_of_size(shell::kMaxBridgeMessageBytes)).ok());
    auto over = shell::parse_bridge_message(message_of_size(shell::kMaxBridgeMessageBytes + 1));
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), "malformed message");
}

TEST(CrashLimitTest, GivesUpOnTheThirdCrashWithinAMinute) {
    using namespace std::chrono_literals;
    shell::CrashLimit limit;
    // A start one hour past the clock's zero keeps every timestamp, and a minute before any of
    // them, at or after that zero.
    const auto start = shell::CrashLimit::Clock::time_point{} + 1h;
    EXPECT_FALSE(limit.record(start));
    EXPECT_FALSE(limit.record(start + 30s));
    // At +62 s, the crashes at +30, +61 and +62 all fall within one minute, making three, so
    // record answers true, meaning it gives up.
    EXPECT_FALSE(limit.record(start + 61s)); // the first has aged out
    EXPECT_TRUE(limit.record(start + 62s));
}

class WebviewDataDirectoryTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X's in place; the ASSERT stops the test if no directory could be
        // made.
        char pattern[] = "/tmp/webview-dir-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        tmp = pattern;
        named = tmp / "QuilDriftSetup-webview";
    }
    void TearDown() override { std::filesystem::remove_all(tmp); }

    // What the program would use, and whether that is a private one.
    std::pair<std::filesystem::path, bool> chosen() {
        auto directory = shell::WebviewDataDirectory::choose(tmp.c_str());
        return {directory.path(), directory.is_private()};
    }
    // A private directory must be a fresh sibling with a suffixed name and mode 0700, removed when
    // its owner is destroyed. The inner block ends that owner's life before the removal is
    // checked, and the directory passed in must still be empty.
    void expect_private_and_untouched(const std::filesystem::path& untouched) {
        std::filesystem::path used;
        {
            auto directory = shell::WebviewDataDirectory::choose(tmp.c_str());
            used = directory.path();
            EXPECT_TRUE(directory.is_private());
            EXPECT_EQ(used.parent_path(), tmp);
            EXPECT_TRUE(used.filename().string().starts_with("QuilDriftSetup-webview-"));
            struct stat info {};
            ASSERT_EQ(lstat(used.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0700u);
            // A file inside makes sure removal also handles contents.
            std::ofstream(used / "data") << "x";
        }
        EXPECT_FALSE(std::filesystem::exists(used)); // removed with its owner
        EXPECT_TRUE(std::filesystem::is_empty(untouched));
    }

    std::filesystem::path tmp;
    std::filesystem::path named;
};

TEST_F(WebviewDataDirectoryTest, MakesTheNamedDirectoryPrivateWhenMissingAndKeepsIt) {
    // A missing named directory is created with mode 0700 and used as the shared, not private,
    // one; it stays after the object is gone.
    EXPECT_EQ(chosen(), std::make_pair(named, false));
    struct stat info {};
    ASSERT_EQ(lstat(named.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::is_directory(named)); // not removed at the end
}

TEST_F(WebviewDataDirectoryTest, UsesTheNamedDirectoryOfOursThatOnlyWeMayWrite) {
    std::filesystem::create_directory(named);
    // Mode 0755 lets only the owner write, so the directory is accepted as it stands.
    chmod(named.c_str(), 0755);
    EXPECT_EQ(chosen(), std::make_pair(named, false));
}

TEST_F(WebviewDataDirectoryTest, NeverWritesIntoADirectoryOthersMayWrite) {
    // Any group or other write bit makes the named directory unusable, so a private one is made
    // instead.
    for (mode_t mode : {0777, 0775, 0757}) {
        SCOPED_TRACE(mode);
        std::filesystem::create_directory(named);
        chmod(named.c_str(), mode);
        expect_private_and_untouched(named);
        std::filesystem::remove(named);
    }
}

TEST_F(WebviewDataDirectoryTest, NeverFollowsASymbolicLink) {
    std::filesystem::create_directory(tmp / "elsewhere");
    chmod((tmp / "elsewhere").c_str(), 0700);
    // A link to a 0700 directory of ours is still refused, and nothing is written through it.
    std::filesystem::create_directory_symlink(tmp / "elsewhere", named);
    expect_private_and_untouched(tmp / "elsewhere");
}

TEST_F(WebviewDataDirectoryTest, NeverWritesIntoADirectoryOfAnotherUser) {
    // Only root can hand a directory to another user id, so other users skip this test.
    if (geteuid() != 0)
        GTEST_SKIP() << "only the administrator can give a directory away";
    std::filesystem::create_directory(named);
    chmod(named.c_str(), 0700);
    ASSERT_EQ(chown(named.c_str(), 65534, 65534), 0);
    expect_private_and_untouched(named);
}

TEST_F(WebviewDataDirectoryTest, ATemporaryDirectoryThatTakesNothingFallsBackElsewhere) {
    // A temporary directory that does not exist still yields a private directory that exists,
    // somewhere else.
    auto directory = shell::WebviewDataDirectory::choose((tmp / "missing").c_str());
    EXPECT_TRUE(directory.is_private());
    EXPECT_TRUE(std::filesystem::is_directory(directory.path()));
}

} // namespace
