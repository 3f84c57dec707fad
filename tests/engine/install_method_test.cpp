/*
 * Checks how choose_install_method picks a package format and install command from os-release
 * identifier words and a predicate that reports which tools exist, and how identifier_tokens
 * derives those words. A RecordingTools instance answers the predicate and logs each question, so
 * every row fixes both the answer and the exact order of questions. In the table, pkexec is asked
 * first, and when it is absent nothing else is asked. Otherwise every manager is asked, and dpkg
 * is asked only right after apt-get is found. A family named by the tokens wins, then the order
 * apt, pacman, dnf, zypper decides, and AppImage is the result when neither finds a usable
 * manager.
 */
#include "engine/system/install_method.h"

#include <gtest/gtest.h>
#include <set>

using namespace linux_setup;

namespace {

// Answers from a fixed set of installed tools and records every question.
struct RecordingTools {
    std::set<std::string> installed;
    // Kept as a vector rather than a set so that repeated questions and their order both show up
    // when compared with the expected list.
    std::vector<std::string> asked;

    // The lambda captures this, so the returned predicate must not outlive its RecordingTools.
    // Lookups and the log both use that same object.
    ToolPredicate predicate() {
        return [this](std::string_view tool) {
            asked.emplace_back(tool);
            // The set holds std::string keys without a transparent comparator, so the view is
            // turned into a string before the lookup.
            return installed.count(std::string(tool)) > 0;
        };
    }
};

// Expected argument vectors, one per manager. The table compares installCommand with them element
// by element, so any change in flags or their order must be made here too.
const std::vector<std::string> kApt{"apt-get", "install", "-y", "--allow-downgrades"};
const std::vector<std::string> kPacman{"pacman", "-U", "--noconfirm"};
const std::vector<std::string> kDnf{"dnf", "install", "-y"};
const std::vector<std::string> kZypper{"zypper", "--non-interactive", "install",
                                       "--allow-unsigned-rpm"};

// Expected question logs. The two long lists differ only in dpkg, which is asked right after
// apt-get and only when apt-get was reported present. For example, the Debian row with dpkg but no
// apt-get never asks for dpkg.
const std::vector<std::string> kAskedAll{"pkexec", "apt-get", "dpkg", "pacman", "dnf", "zypper"};
const std::vector<std::string> kAskedNoAptGet{"pkexec", "apt-get", "pacman", "dnf", "zypper"};
const std::vector<std::string> kAskedPkexecOnly{"pkexec"};

// One row of the choice table: the os-release pairs, the tools the predicate reports as present,
// and the expected format, command and question log. AppImage rows expect an empty command.
struct MethodCase {
    const char* name;
    OsRelease os_release;
    std::set<std::string> installed;
    PackageFormat format;
    std::vector<std::string> command;
    std::vector<std::string> asked;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const MethodCase& c, std::ostream* out) {
    *out << c.name;
}

class InstallMethodChoice : public testing::TestWithParam<MethodCase> {};

// Builds tokens from the row's os-release before choosing, so a token bug shows up here as a wrong
// manager as well as in the token suite below.
TEST_P(InstallMethodChoice, FollowsFamilyThenFixedOrder) {
    const MethodCase& c = GetParam();
    // The row's set is copied into the recorder and the log starts empty, so rows never share
    // questions.
    RecordingTools tools{c.installed, {}};
    const InstallMethod method =
        choose_install_method(identifier_tokens(c.os_release), tools.predicate());
    EXPECT_EQ(method.format, c.format);
    EXPECT_EQ(method.installCommand, c.command);
    // Comparing the whole log pins down which tools were asked and in what order, not just the
    // final choice.
    EXPECT_EQ(tools.asked, c.asked);
}

// Row names become test names through the final lambda, so gtest requires them to be unique and
// made of letters, digits and underscores. Row order also matters in the code under test. For
// example, TwoFamiliesSettledByRowOrder has ID_LIKE "suse fedora" with zypper and dnf present and
// expects dnf, so the dnf family is checked before the zypper family whatever the token order.
INSTANTIATE_TEST_SUITE_P(
    Table, InstallMethodChoice,
    testing::Values(MethodCase{"UbuntuWithApt",
                               {{"ID", "ubuntu"}},
                               {"pkexec", "apt-get", "dpkg"},
                               PackageFormat::Deb,
                               kApt,
                               kAskedAll},
                    MethodCase{"UbuntuAptGetWithoutDpkg",
                               {{"ID", "ubuntu"}},
                               {"pkexec", "apt-get"},
                               PackageFormat::AppImage,
                               {},
                               kAskedAll},
                    MethodCase{"DpkgWithoutAptGetIsNotAskedFor",
                               {{"ID", "debian"}},
                               {"pkexec", "dpkg"},
                               PackageFormat::AppImage,
                               {},
                               kAskedNoAptGet},
                    MethodCase{"MintFamilyFromIdLike",
                               {{"ID", "linuxmint"}, {"ID_LIKE", "ubuntu debian"}},
                               {"pkexec", "apt-get", "dpkg", "pacman"},
                               PackageFormat::Deb,
                               kApt,
                               kAskedAll},
                    MethodCase{"LeapUsesZypperOverApt",
                               {{"ID", "opensuse-leap"}, {"ID_LIKE", "suse opensuse"}},
                               {"pkexec", "zypper", "apt-get", "dpkg"},
                               PackageFormat::Rpm,
                               kZypper,
                               kAskedAll},
                    MethodCase{"TokensMatchWhole",
                               {{"ID", "opensuse-leap"}},
                               {"pkexec", "dnf", "zypper"},
                               PackageFormat::Rpm,
                               kDnf,
                               kAskedNoAptGet},
                    MethodCase{"FedoraWithoutDnfFallsToZypper",
                               {{"ID", "fedora"}},
                               {"pkexec", "zypper"},
                               PackageFormat::Rpm,
                               kZypper,
                               kAskedNoAptGet},
                    MethodCase{"ArchWithoutPacmanFallsToApt",
                               {{"ID", "arch"}},
                               {"pkexec", "apt-get", "dpkg"},
                               PackageFormat::Deb,
                               kApt,
                               kAskedAll},
                    MethodCase{"CapitalIdMatchesFamily",
                               {{"ID", "ARCH"}},
                               {"pkexec", "apt-get", "dpkg", "pacman"},
                               PackageFormat::Arch,
                               kPacman,
                               kAskedAll},
                    MethodCase{"CentosLikeRhelPrefersDnf",
                               {{"ID", "centos"}, {"ID_LIKE", "rhel fedora"}},
                               {"pkexec", "apt-get", "dpkg", "dnf"},
                               PackageFormat::Rpm,
                               kDnf,
                               kAskedAll},
                    MethodCase{"TwoFamiliesSettledByRowOrder",
                               {{"ID_LIKE", "suse fedora"}},
                               {"pkexec", "zypper", "dnf"},
                               PackageFormat::Rpm,
                               kDnf,
                               kAskedNoAptGet},
                    MethodCase{"NoPkexecAsksNothingElse",
                               {{"ID", "ubuntu"}},
                               {"apt-get", "dpkg", "pacman", "dnf", "zypper"},
                               PackageFormat::AppImage,
                               {},
                               kAskedPkexecOnly},
                    MethodCase{"NoIdentifiersFirstManagerPacman",
                               {},
                               {"pkexec", "pacman", "dnf", "zypper"},
                               PackageFormat::Arch,
                               kPacman,
                               kAskedNoAptGet},
                    MethodCase{"NoIdentifiersFirstManagerDnf",
                               {},
                               {"pkexec", "dnf", "zypper"},
                               PackageFormat::Rpm,
                               kDnf,
                               kAskedNoAptGet},
                    MethodCase{"UnknownFamilyAptFirst",
                               {{"ID", "gentoo"}},
                               {"pkexec", "zypper", "pacman", "apt-get", "dpkg"},
                               PackageFormat::Deb,
                               kApt,
                               kAskedAll},
                    MethodCase{"PkexecAlone",
                               {{"ID", "debian"}},
                               {"pkexec"},
                               PackageFormat::AppImage,
                               {},
                               kAskedNoAptGet}),
    [](const auto& info) { return std::string(info.param.name); });

// One row of the token table: the os-release pairs and the exact token list expected, with ID
// words before ID_LIKE words.
struct TokenCase {
    const char* name;
    OsRelease os_release;
    std::vector<std::string> tokens;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TokenCase& c, std::ostream* out) {
    *out << c.name;
}

class InstallMethodTokens : public testing::TestWithParam<TokenCase> {};

// The rows require lower-casing and splitting on any white space, including the em space and the
// no-break space in the Unicode row. Each value keeps its word order, and a missing key or a blank
// value adds no tokens.
TEST_P(InstallMethodTokens, LowerCasedWordsOfIdAndIdLike) {
    EXPECT_EQ(identifier_tokens(GetParam().os_release), GetParam().tokens);
}

// The lower-casing row turns three code points into four, so identifier_tokens cannot be a mapping
// that keeps the length of each character.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, InstallMethodTokens,
    testing::Values(
        TokenCase{"IdThenIdLike", {{"ID", "Ubuntu"}, {"ID_LIKE", "Debian"}}, {"ubuntu", "debian"}},
        TokenCase{"IdLikeAlone", {{"ID_LIKE", "ubuntu debian"}}, {"ubuntu", "debian"}},
        TokenCase{"SeveralWordsInEitherValue",
                  {{"ID", "a b"}, {"ID_LIKE", "  rhel \t centos  fedora "}},
                  {"a", "b", "rhel", "centos", "fedora"}},
        TokenCase{"UnicodeSpaceSeparates",
                  {{"ID", "x\u2003y"}, {"ID_LIKE", "z\u00A0w"}},
                  {"x", "y", "z", "w"}},
        // Full lower-casing: the dotted capital I becomes two characters.
        TokenCase{"FullUnicodeLowerCase", {{"ID", "\u00C9L\u0130"}}, {"\u00E9li\u0307"}},
        TokenCase{"NothingGivesNoTokens", {{"ID", " "}}, {}},
        TokenCase{"MissingKeys", {{"NAME", "Arch"}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
