/*
 * Checks the launch-mode parser in its steps: argument_text joins argv, interpreted_text cuts the
 * text before the first whole /ARGS word, split_tokens breaks it at white space, and
 * parse_launch_request reads /UPDATE in any letter case and /S in upper case only, each as a whole
 * token before that cut.
 */
#include "launch_mode/launch_mode.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using launch_mode::LaunchMode;
using launch_mode::parse_launch_request;

namespace {

struct Case {
    std::vector<std::string> args;
    LaunchMode mode;
    bool silent;
};

// The program name goes first because argument_text leaves argv[0] out; the pointers stay valid
// only while `args` lives.
launch_mode::LaunchRequest parse_args(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"quil-drift-setup"};
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    return parse_launch_request(
        launch_mode::argument_text(static_cast<int>(argv.size()), argv.data()));
}

TEST(LaunchModeTest, ReadsTheModeAndTheSilentRequestFromTheArguments) {
    const LaunchMode install = LaunchMode::Install, update = LaunchMode::Update;
    const std::vector<Case> cases = {
        {{}, install, false},
        {{"/UPDATE"}, update, false},
        {{"/update"}, update, false},
        {{"/Update"}, update, false},
        {{"/UPDATES"}, install, false},
        {{"x/UPDATE"}, install, false},
        {{"/UPDATE\xC3\xA9"}, install, false},
        {{"/s"}, install, false},
        {{"/S"}, install, true},
        {{"/SS"}, install, false},
        {{"/UPDATE", "/ARGS", "/S"}, update, false},
        {{"/ARGS", "/UPDATE"}, install, false},
        {{"x/ARGS", "/UPDATE"}, update, false},
        {{"/ARGSX", "/UPDATE"}, update, false},
        {{"/args", "/UPDATE"}, update, false},
        {{"/ARGSX", "/ARGS", "/UPDATE"}, install, false},
        {{"foo /UPDATE"}, update, false},
        {{"a/ARGS /UPDATE /ARGS"}, update, false},
        {{"/S", "/ARGS", "/UPDATE"}, install, true},
        {{"", "/UPDATE", ""}, update, false},
        // Unicode white space separates words and delimits the boundary too.
        {{"x\xE3\x80\x80/UPDATE"}, update, false},
        {{"x\xC2\xA0/ARGS\xE2\x80\xA8/UPDATE"}, install, false},
        {{"\t/UPDATE\n"}, update, false},
        {{"x\xC2\x85/S"}, install, true},
        // Not white space: U+200B ZERO WIDTH SPACE, U+001F, and broken UTF-8.
        {{"x\xE2\x80\x8B/UPDATE"}, install, false},
        {{"x\x1F/UPDATE"}, install, false},
        {{"\xE3\x80/UPDATE"}, install, false},
        {{"\xFF", "/UPDATE"}, update, false},
        // Overlong forms of a space, a tab, NBSP and U+2000 spell no character.
        {{"x\xC0\xA0/UPDATE"}, install, false},
        {{"x\xC0\x89/UPDATE"}, install, false},
        {{"x\xE0\x82\xA0/UPDATE"}, install, false},
        {{"x\xF0\x82\x80\x80/UPDATE"}, install, false},
        {{"/UPDATE\xC0\xA0/ARGS"}, install, false},
        {{"/UPDATE", "\xC0\xA0/ARGS", "/S"}, update, true},
    };
    // Each argument is shown in brackets so that empty arguments and the places where arguments
    // join are visible in a failure message.
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args)
            shown += "[" + arg + "]";
        auto request = parse_args(c.args);
        EXPECT_EQ(request.mode, c.mode) << shown;
        EXPECT_EQ(request.silent, c.silent) << shown;
    }
}

// The empty argument still gets its separator: "a b" + " " + "" + " " + "c" gives two spaces
// before c, and argc 1 gives the empty text.
TEST(LaunchModeTest, JoinsArgumentsWithSingleSpaces) {
    const char* argv[] = {"prog", "a b", "", "c"};
    EXPECT_EQ(launch_mode::argument_text(4, argv), "a b  c");
    EXPECT_EQ(launch_mode::argument_text(1, argv), "");
}

// "/ARGSx" is not a whole word, so the cut comes at the later " /ARGS" and keeps the space before
// it; in "a/ARGS" nothing separates the word, so nothing is cut.
TEST(LaunchModeTest, BoundaryCutsTheTextBeforeTheFirstWholeWord) {
    EXPECT_EQ(launch_mode::interpreted_text("a /ARGSx /ARGS b /ARGS"), "a /ARGSx ");
    EXPECT_EQ(launch_mode::interpreted_text("/ARGS"), "");
    EXPECT_EQ(launch_mode::interpreted_text("a/ARGS"), "a/ARGS");
}

// The second expected token is overwritten with plain "b", so trailing white space never stays
// inside a token. The literals are split before "c" and "b" because a hex escape would otherwise
// take those letters as further hex digits.
TEST(LaunchModeTest, SplitsAtRunsOfWhiteSpaceWithoutEmptyTokens) {
    std::vector<std::string_view> expected{"a", "b\xC2\xA0", "c"};
    expected[1] = "b";
    EXPECT_EQ(launch_mode::split_tokens("  a \t\xE2\x80\x80 b\xC2\xA0\xC2\xA0"
                                        "c\xE3\x80\x80"),
              expected);
    EXPECT_TRUE(launch_mode::split_tokens(" \xE2\x80\xA9 ").empty());
    // An overlong space is part of a token, never a separator.
    EXPECT_EQ(launch_mode::split_tokens("a\xC0\xA0"
                                        "b \xE0\x80\xA0"),
              (std::vector<std::string_view>{"a\xC0\xA0"
                                             "b",
                                             "\xE0\x80\xA0"}));
}

} // namespace
