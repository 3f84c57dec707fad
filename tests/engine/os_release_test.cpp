/*
 * Tests the os-release parser, the file reader and the choice of a distribution name. A table of
 * ParseCase values drives one parameterised test that compares the whole map from parse_os_release
 * with the expected one. The lambda at the end of the instantiation turns each case's name into
 * its test name. The reader tests write temporary files and check that read_os_release uses the
 * first readable path it is given and never merges files. The last test checks the fallback order
 * PRETTY_NAME, then NAME, then "Linux".
 */
#include "engine/system/os_release.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace linux_setup;
using test_support::TempDir;

namespace {

// One parser input with the map it must give; name is also used as the generated test name, so it
// may hold only letters, digits and underscores.
struct ParseCase {
    const char* name;
    std::string text;
    OsRelease expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << c.name;
}

class OsReleaseParse : public testing::TestWithParam<ParseCase> {};

// Whole maps are compared, so a key the parser keeps wrongly fails the case just as a missing one
// does.
TEST_P(OsReleaseParse, ReadsKeysAndValues) {
    EXPECT_EQ(parse_os_release(GetParam().text), GetParam().expected);
}

// Keys with lowercase letters, digits, a space, a leading '#', no name, no '=' or a non-ASCII
// letter are dropped. Blanks are trimmed before quotes are removed, so quoted inner spaces
// survive: "NAME= \" Deb ian \" " gives " Deb ian ".
INSTANTIATE_TEST_SUITE_P(
    Lines, OsReleaseParse,
    testing::Values(
        ParseCase{"Typical",
                  "PRETTY_NAME=\"Ubuntu 24.04 LTS\"\nNAME=\"Ubuntu\"\nID=ubuntu\nID_LIKE=debian\n",
                  {{"PRETTY_NAME", "Ubuntu 24.04 LTS"},
                   {"NAME", "Ubuntu"},
                   {"ID", "ubuntu"},
                   {"ID_LIKE", "debian"}}},
        ParseCase{"SingleQuotes", "NAME='Fedora Linux'", {{"NAME", "Fedora Linux"}}},
        ParseCase{"CarriageReturnsAndBlanksAroundLines",
                  "  ID=arch \r\n\tNAME=Arch\r\n\r\n",
                  {{"ID", "arch"}, {"NAME", "Arch"}}},
        ParseCase{"UnicodeSpaceAroundLine", "\u00A0ID=x\u2003\n", {{"ID", "x"}}},
        ParseCase{"ValueTrimmedBeforeUnquoting",
                  "ID=  debian  \nNAME= \" Deb ian \" ",
                  {{"ID", "debian"}, {"NAME", " Deb ian "}}},
        ParseCase{"SkipsBadKeys",
                  "id=arch\nID =arch\nID2=x\n# ID=arch\n=x\nID\nVERSION ID=3\nÉ=1\nOK_KEY=1",
                  {{"OK_KEY", "1"}}},
        ParseCase{"ValueKeepsLaterEquals", "URL=a=b", {{"URL", "a=b"}}},
        ParseCase{"EmptyValues", "PRETTY_NAME=\nNAME=\"\"", {{"PRETTY_NAME", ""}, {"NAME", ""}}},
        ParseCase{"LoneOrMismatchedQuotesStay",
                  "A=\"Debian\nB=\"\nC='\nD=\"x'\nE=x\"",
                  {{"A", "\"Debian"}, {"B", "\""}, {"C", "'"}, {"D", "\"x'"}, {"E", "x\""}}},
        ParseCase{"NoEscapesInterpreted",
                  "NAME=\"a\\\"b\"\nID=$HOME",
                  {{"NAME", "a\\\"b"}, {"ID", "$HOME"}}},
        ParseCase{"OnlyOuterQuotePairRemoved", "NAME=\"'x'\"", {{"NAME", "'x'"}}},
        ParseCase{"LaterLineWins", "ID=first\nID=second\n", {{"ID", "second"}}},
        ParseCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The order of paths decides the result: missing paths, directories and invalid text are passed
// over, but the first file that reads is used alone.
TEST(OsReleaseRead, UsesOnlyTheFirstReadableFile) {
    TempDir dir;
    const auto etc = dir.write("etc-os-release", "ID=first\n");
    const auto lib = dir.write("lib-os-release", "ID=second\nNAME=Second\n");
    const auto missing = dir / "missing";
    const auto directory = dir / "a-directory";
    std::filesystem::create_directory(directory);
    const auto not_utf8 = dir.write("not-utf8", "ID=caf\xE9\n");
    const auto empty = dir.write("empty", "");

    // The files are never merged: NAME from the second file does not leak in.
    EXPECT_EQ(read_os_release({etc, lib}), (OsRelease{{"ID", "first"}}));
    EXPECT_EQ(read_os_release({missing, lib}), (OsRelease{{"ID", "second"}, {"NAME", "Second"}}));
    EXPECT_EQ(read_os_release({directory, lib}).at("ID"), "second");
    // A lone \xE9 byte is not valid UTF-8, so that file counts as unreadable and the next path is
    // used.
    EXPECT_EQ(read_os_release({not_utf8, lib}).at("ID"), "second");
    // An empty file is readable, so it is the one used.
    EXPECT_EQ(read_os_release({empty, lib}), OsRelease{});
    // When no path is readable the result is an empty map, not a failure.
    EXPECT_EQ(read_os_release({missing, directory}), OsRelease{});
}

// Valid multi-byte UTF-8 in a value comes back byte for byte.
TEST(OsReleaseRead, AcceptsNonAsciiText) {
    TempDir dir;
    const auto file = dir.write("os-release", "PRETTY_NAME=\"Débian ☃\"\n");
    EXPECT_EQ(read_os_release({file}).at("PRETTY_NAME"), "Débian ☃");
}

TEST(DistributionName, PrefersPrettyNameThenNameThenLinux) {
    EXPECT_EQ(distribution_name({{"PRETTY_NAME", "Ubuntu 24.04 LTS"}, {"NAME", "Ubuntu"}}),
              "Ubuntu 24.04 LTS");
    // Present but empty still wins over NAME.
    EXPECT_EQ(distribution_name({{"PRETTY_NAME", ""}, {"NAME", "Ubuntu"}}), "");
    EXPECT_EQ(distribution_name({{"NAME", "Fedora Linux"}}), "Fedora Linux");
    // ID is never used as a name; without PRETTY_NAME or NAME the result is the fixed "Linux".
    EXPECT_EQ(distribution_name({{"ID", "arch"}}), "Linux");
}

} // namespace
