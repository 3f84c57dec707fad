// The real page, as the program embeds it, in the shell with stand-in
// commands: every file is served with its type and the page boots.
#include "page_session.h"

#include <gtest/gtest.h>

namespace page_files {
extern const std::span<const embedded::File> page;
}

using nlohmann::json;

namespace {

// Answers setup_context with a fixed record and declines everything else.
shell::CommandHandler context_only(setup::ShellServices&) {
    return [](const std::string& command, const nlohmann::json&, setup::CommandReply reply) {
        // Every other command is refused, so the page cannot start any real step in this test.
        if (command != "setup_context") {
            reply(base::fail(std::string("not available here")));
            return;
        }
        // ordered_json keeps the keys in the order written here.
        reply(nlohmann::ordered_json{{"kind", "install"},
                                     {"platform", "linux"},
                                     {"version", "1.3.44"},
                                     {"methodLabel", ".deb · Test"},
                                     {"directoryLocked", true},
                                     {"failure", nullptr},
                                     {"installedVersion", nullptr},
                                     {"installDir", "/usr"},
                                     {"requiredBytes", 1000},
                                     {"freeBytes", 2000}});
    };
}

TEST(RealPageTest, EveryFileIsServedWithTheTypeOfItsExtensionAndThePageBoots) {
    shell_test::PageSession session(launch_mode::LaunchMode::Install, page_files::page,
                                    context_only);
    // The page has booted only once it has read the setup_context answer into body.dataset.kind.
    ASSERT_TRUE(shell_test::spin_until([&] {
        return session.js("return document.body && document.body.dataset.kind") == "install";
    }));

    json paths = json::array();
    for (const embedded::File& file : page_files::page) {
        std::string path(file.path);
        // Embedded paths may lack a leading slash; adding one makes each fetch resolve from the
        // origin's root.
        paths.push_back(path.starts_with("/") ? path : "/" + path);
    }
    EXPECT_EQ(paths.size(), 39u); // the page, its accessibility helpers, motion pacing and rest
    // A single script fetches every path in turn and collects [status, content-type] for each.
    json types =
        session.js("const types = {};"
                   "for (const path of " +
                   paths.dump() +
                   ") {"
                   "  const response = await fetch(path);"
                   "  types[path] = [response.status, response.headers.get('content-type')];"
                   "}"
                   "return types;");
    for (const json& path : paths) {
        std::string name = path.get<std::string>();
        // The extension runs from the last dot, so "/js/main.js" gives ".js".
        std::string extension = name.substr(name.rfind('.'));
        std::string expected = extension == ".html"  ? "text/html; charset=utf-8"
                               : extension == ".css" ? "text/css; charset=utf-8"
                               : extension == ".js"  ? "text/javascript; charset=utf-8"
                               : extension == ".svg" ? "image/svg+xml"
                                                     : "image/png";
        EXPECT_EQ(types[name], json({200, expected})) << name;
    }
    // The install flow put its first screen on the stage.
    EXPECT_TRUE(shell_test::spin_until([&] {
        return session.js("return document.querySelector('[data-stage]').childElementCount > 0") ==
               true;
    }));
}

} // namespace
