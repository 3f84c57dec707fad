/*
 * Checks parse_manifest, is_mirror_url and mirror_package_url on in-memory text. A manifest may be
 * written as an object or as a two-element array [version, packages], and each package entry as an
 * object or as a three-element array [file, size, sha256]. Unknown members are skipped, and
 * expires and mirrors are optional. Reading stops at the first problem with "Failed to read JSON:
 * ", a description, and its line and column. A parameterised suite checks those texts exactly, and
 * syntax errors are checked by their position suffix.
 */
#include "base/text.h"
#include "engine/manifest/manifest.h"

#include <gtest/gtest.h>
#include <string>

namespace linux_setup {
namespace {

// A 64-character hex digest that the reader stores exactly as written.
const std::string kDigest(64, 'a');

TEST(ManifestReader, ReadsTheObjectForm) {
    // The three entries cover a digest string, a null digest and an absent sha256 member; null and
    // absent both become std::nullopt. The rpm size is the largest unsigned 64-bit value and is
    // read exactly.
    auto manifest = parse_manifest(R"({
        "version": "1.3.31",
        "packages": {
            "deb": {"file": "quil-drift_1.3.31_amd64.deb", "size": 1234, "sha256": ")" +
                                   kDigest + R"("},
            "appimage": {"file": "QuilDrift.AppImage", "size": 0, "sha256": null},
            "rpm": {"file": "quil-drift.rpm", "size": 18446744073709551615}
        }
    })");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "1.3.31");
    ASSERT_EQ(manifest->packages.size(), 3u);
    EXPECT_EQ(manifest->packages.at("deb"),
              (PackageEntry{"quil-drift_1.3.31_amd64.deb", 1234, kDigest}));
    EXPECT_EQ(manifest->packages.at("appimage"),
              (PackageEntry{"QuilDrift.AppImage", 0, std::nullopt}));
    EXPECT_EQ(manifest->packages.at("rpm"),
              (PackageEntry{"quil-drift.rpm", 18446744073709551615u, std::nullopt}));
}

// In the array forms the manifest is [version, packages] and an entry is [file, size, sha256]. The
// array and object forms may be mixed within one document.
TEST(ManifestReader, ReadsTheArrayFormOfEitherRecord) {
    auto manifest = parse_manifest(R"(["2.0", {"deb": ["a.deb", 7, null],
                                                 "arch": {"file": "b.pkg", "size": 8}}])");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "2.0");
    EXPECT_EQ(manifest->packages.at("deb"), (PackageEntry{"a.deb", 7, std::nullopt}));
    EXPECT_EQ(manifest->packages.at("arch"), (PackageEntry{"b.pkg", 8, std::nullopt}));
}

// Unknown members are skipped whole, nested values included. A nested "version" holding a number
// or a nested "file" holding a number therefore neither fails the type check nor counts as a
// duplicate field.
TEST(ManifestReader, SkipsUnknownMembersWhateverTheirValue) {
    auto manifest = parse_manifest(R"({
        "notes": {"deep": [1, {"version": 5, "packages": []}], "x": null},
        "version": "1",
        "channel": ["stable", 2.5, true],
        "packages": {"deb": {"mirrors": [{"file": 1}], "file": "a.deb",
                             "description": {"size": "big"}, "size": 3}}
    })");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->packages.at("deb"), (PackageEntry{"a.deb", 3, std::nullopt}));
}

// Older readers skip `expires` as an unknown member; this one reads it.
TEST(ManifestReader, ReadsTheExpiryTime) {
    // expires is a UTC time written with a trailing Z and is read to the second; without the
    // member, expires is an empty optional.
    auto manifest =
        parse_manifest(R"({"expires": "2027-01-31T12:30:05Z", "version": "1", "packages": {}})");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->expires, std::chrono::sys_days{std::chrono::year{2027} / 1 / 31} +
                                     std::chrono::hours(12) + std::chrono::minutes(30) +
                                     std::chrono::seconds(5));
    auto without = parse_manifest(R"({"version": "1", "packages": {}})");
    ASSERT_TRUE(without) << without.error();
    EXPECT_FALSE(without->expires);
}

TEST(ManifestReader, ReadsMirrorsInOrder) {
    // Mirrors keep their document order, and an IPv6 literal host with a port is accepted.
    auto manifest = parse_manifest(R"({"version": "1", "packages": {}, "mirrors":
        ["https://m1.example/linux/", "https://[::1]:8443/a/b", "https://m2.example"]})");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->mirrors,
              (std::vector<std::string>{"https://m1.example/linux/", "https://[::1]:8443/a/b",
                                        "https://m2.example"}));
    // mirror_package_url adds a slash when the mirror lacks one ("/a/b" gives "/a/b/a.deb") and
    // does not double an existing one ("/linux/" gives "/linux/a.deb").
    EXPECT_EQ(mirror_package_url(manifest->mirrors[1], "a.deb"), "https://[::1]:8443/a/b/a.deb");
    EXPECT_EQ(mirror_package_url(manifest->mirrors[0], "a.deb"), "https://m1.example/linux/a.deb");
}

// A package file name goes after the mirror's URL: only a plain HTTPS
// address with a host will do.
TEST(ManifestReader, OnlyAbsoluteHttpsUrlsWithAHostAreMirrors) {
    // Each entry breaks one rule: a scheme other than lowercase https, an empty or bracket-only
    // host, user info, a query, a fragment, a space, a non-numeric or empty port, a leading dot, a
    // backslash, or no URL at all.
    for (const char* refused :
         {"http://m.example/", "https:///linux/", "/linux/", "HTTPS://m.example/",
          "https://user@m.example/", "https://m.example/a?b", "https://m.example/a#b",
          "https://m.example/a b", "https://m.example:port/", "https://m.example:/", "https://[]/",
          "https://.m.example/", "https://m.example\\a", "", "https://"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(is_mirror_url(refused));
    }
    // A mirror may have no path, may end in a slash, and may use an IPv4 host with a port and a
    // path containing '_', '-', '.' and '~'.
    for (const char* accepted :
         {"https://m.example", "https://m.example/", "https://127.0.0.1:8443/x/y_z-1.2~3/"})
        EXPECT_TRUE(is_mirror_url(accepted)) << accepted;
}

// A repeated package key is not an error, unlike a repeated field inside a record; the later entry
// replaces the earlier one.
TEST(ManifestReader, LaterPackageKeyReplacesTheEarlier) {
    auto manifest = parse_manifest(R"({"version": "1", "packages": {
        "deb": {"file": "old.deb", "size": 1}, "deb": {"file": "new.deb", "size": 2}}})");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->packages.at("deb"), (PackageEntry{"new.deb", 2, std::nullopt}));
}

TEST(ManifestReader, AllowsTrailingWhitespaceOnly) {
    // Space, tab, CR and LF may follow the document. Any other character fails at its own
    // position: the x is at column 34, after the 32-character document and a space.
    EXPECT_TRUE(parse_manifest("{\"version\": \"1\", \"packages\": {}}  \n\t\r\n "));
    auto trailing = parse_manifest("{\"version\": \"1\", \"packages\": {}} x");
    ASSERT_FALSE(trailing);
    EXPECT_TRUE(trailing.error().starts_with("Failed to read JSON: ")) << trailing.error();
    EXPECT_TRUE(trailing.error().ends_with(" at line 1 column 34")) << trailing.error();
}

// One failure case. message omits the "Failed to read JSON: " prefix, which the test adds.
struct Unreadable {
    const char* name;
    std::string body;
    std::string message;
};

// googletest prints a parameter through PrintTo in failure output; this prints only the case name
// instead of the whole body.
void PrintTo(const Unreadable& c, std::ostream* out) {
    *out << c.name;
}

class ManifestReaderFailure : public testing::TestWithParam<Unreadable> {};

// Each case must fail with exactly the prefix followed by its message.
TEST_P(ManifestReaderFailure, DescribesTheFirstProblemWithItsPosition) {
    auto manifest = parse_manifest(GetParam().body);
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error(), "Failed to read JSON: " + GetParam().message);
}

// This prefix is 37 characters long, so the entry's first character sits at column 38, the column
// EntryAsNumber expects.
const std::string kEntryStart = R"({"version": "1", "packages": {"deb": )";

// Positions point at where reading stopped. For a scalar of the wrong type that is its last
// character, for a map or sequence its opening bracket, for a missing field the record's closing
// brace, and for a duplicate the closing quote of the second key. A size beyond 64 bits is
// reported as a floating-point value. A third element in the manifest array is reported as
// trailing characters at that element.
INSTANTIATE_TEST_SUITE_P(
    Rules, ManifestReaderFailure,
    testing::Values(
        Unreadable{"NumericVersion", R"({"version": 1, "packages": {}})",
                   "invalid type: integer `1`, expected a string at line 1 column 13"},
        Unreadable{"MissingPackages", R"({"version": "1"})",
                   "missing field `packages` at line 1 column 16"},
        Unreadable{"MissingVersion", R"({"packages": {}})",
                   "missing field `version` at line 1 column 16"},
        Unreadable{"DuplicateVersion", R"({"version": "1", "version": "2", "packages": {}})",
                   "duplicate field `version` at line 1 column 26"},
        Unreadable{"PackagesAsArray", R"({"version": "1", "packages": []})",
                   "invalid type: sequence, expected a map at line 1 column 30"},
        Unreadable{"TopLevelString", R"("1.0")",
                   "invalid type: string \"1.0\", expected struct Manifest at line 1 column 5"},
        Unreadable{"TopLevelNull", "null",
                   "invalid type: null, expected struct Manifest at line 1 column 4"},
        Unreadable{"EntryAsNumber", kEntryStart + "5}}",
                   "invalid type: integer `5`, expected struct PackageEntry at line 1 column 38"},
        Unreadable{"EntryAsString", kEntryStart + "\"a.deb\"}}",
                   "invalid type: string \"a.deb\", expected struct PackageEntry at line 1 "
                   "column 44"},
        Unreadable{"MissingFile", kEntryStart + R"({"size": 1}}})",
                   "missing field `file` at line 1 column 48"},
        Unreadable{"MissingSize", kEntryStart + R"({"file": "a"}}})",
                   "missing field `size` at line 1 column 50"},
        Unreadable{"DuplicateSize", kEntryStart + R"({"file": "a", "size": 1, "size": 2}}})",
                   "duplicate field `size` at line 1 column 68"},
        Unreadable{"DuplicateDigest",
                   kEntryStart + R"({"file": "a", "size": 1, "sha256": null, "sha256": "b"}}})",
                   "duplicate field `sha256` at line 1 column 86"},
        Unreadable{"NegativeSize", kEntryStart + R"({"file": "a", "size": -1}}})",
                   "invalid value: integer `-1`, expected u64 at line 1 column 61"},
        Unreadable{"FractionalSize", kEntryStart + R"({"file": "a", "size": 1.5}}})",
                   "invalid type: floating point `1.5`, expected u64 at line 1 column 62"},
        Unreadable{"SizeBeyond64Bits",
                   kEntryStart + R"({"file": "a", "size": 18446744073709551616}}})",
                   "invalid type: floating point `18446744073709551616`, expected u64 at line 1 "
                   "column 79"},
        Unreadable{"SizeAsString", kEntryStart + R"({"file": "a", "size": "10"}}})",
                   "invalid type: string \"10\", expected u64 at line 1 column 63"},
        Unreadable{"FileAsNumber", kEntryStart + R"({"file": 3, "size": 1}}})",
                   "invalid type: integer `3`, expected a string at line 1 column 47"},
        Unreadable{"DigestAsNumber", kEntryStart + R"({"file": "a", "size": 1, "sha256": 5}}})",
                   "invalid type: integer `5`, expected a string at line 1 column 73"},
        Unreadable{"ShortManifestArray", R"(["1"])",
                   "invalid length 1, expected struct Manifest with 2 elements at line 1 column 5"},
        Unreadable{"LongManifestArray", R"(["1", {}, 3])",
                   "trailing characters at line 1 column 11"},
        Unreadable{"EntryArrayWithoutDigest", kEntryStart + R"(["a", 1]}})",
                   "invalid length 2, expected struct PackageEntry with 3 elements at line 1 "
                   "column 45"},
        Unreadable{"ExpiresWithoutTime",
                   R"({"version": "1", "packages": {}, "expires": "2027-01-31"})",
                   "invalid value: string \"2027-01-31\", expected a UTC time such as "
                   "\"2027-01-31T00:00:00Z\" at line 1 column 56"},
        Unreadable{"ExpiresAsNumber", R"({"version": "1", "packages": {}, "expires": 20270131})",
                   "invalid type: integer `20270131`, expected a string at line 1 column 52"},
        Unreadable{"DuplicateExpires",
                   R"({"version": "1", "expires": "2027-01-31T00:00:00Z", )"
                   R"("expires": "2028-01-31T00:00:00Z", "packages": {}})",
                   "duplicate field `expires` at line 1 column 61"},
        Unreadable{"MirrorNotHttps",
                   R"({"version": "1", "packages": {}, "mirrors": ["http://m.example/"]})",
                   "invalid value: string \"http://m.example/\", expected an absolute HTTPS URL "
                   "with a host at line 1 column 64"},
        Unreadable{"MirrorWithoutHost",
                   R"({"version": "1", "packages": {}, "mirrors": ["https:///linux/"]})",
                   "invalid value: string \"https:///linux/\", expected an absolute HTTPS URL "
                   "with a host at line 1 column 62"},
        Unreadable{"MirrorsAsString",
                   R"({"version": "1", "packages": {}, "mirrors": "https://m.example/"})",
                   "invalid type: string \"https://m.example/\", expected a sequence at line 1 "
                   "column 64"},
        Unreadable{"MirrorAsNumber", R"({"version": "1", "packages": {}, "mirrors": [1]})",
                   "invalid type: integer `1`, expected a string at line 1 column 46"},
        Unreadable{"DuplicateMirrors",
                   R"({"version": "1", "mirrors": [], "mirrors": [], "packages": {}})",
                   "duplicate field `mirrors` at line 1 column 41"},
        Unreadable{"PositionOnLaterLine", "{\n  \"version\": \"1\",\n  \"packages\": 7\n}",
                   "invalid type: integer `7`, expected a map at line 3 column 15"}),
    [](const testing::TestParamInfo<Unreadable>& info) { return info.param.name; });

TEST(ManifestReader, SyntaxErrorsEndWithLineAndColumn) {
    struct Case {
        std::string body;
        std::string suffix;
    };
    for (const Case& c :
         {Case{"", " at line 1 column 1"}, Case{"{\"version\" \"1\"}", " at line 1 column 14"},
          Case{"{\n\n  \"version\": tru }", " at line 3 column 17"},
          Case{"{\"version\": \"1\",", " at line 1 column 17"}}) {
        auto manifest = parse_manifest(c.body);
        ASSERT_FALSE(manifest) << c.body;
        EXPECT_TRUE(manifest.error().starts_with("Failed to read JSON: ")) << manifest.error();
        EXPECT_TRUE(manifest.error().ends_with(c.suffix)) << manifest.error();
    }
}

// The reader's description quotes the bytes where it stopped; those that are
// not UTF-8 are replaced, since the text is shown on the page.
TEST(ManifestReader, ErrorsAreValidUtf8WhateverTheBodyHolds) {
    for (const std::string& body :
         {std::string("{\"version\": \xFF}"), std::string("{\"version\": \"1.\xC0\xAF\"}"),
          std::string("{\"v\xE9rsion\": 1}"), std::string("\xEF\xBB\xBF\xFE{}")}) {
        auto manifest = parse_manifest(body);
        ASSERT_FALSE(manifest) << body;
        EXPECT_TRUE(base::is_valid_utf8(manifest.error())) << manifest.error();
        EXPECT_TRUE(manifest.error().starts_with("Failed to read JSON: ")) << manifest.error();
        EXPECT_NE(manifest.error().find(" at line 1 column "), std::string::npos)
            << manifest.error();
    }
}

} // namespace
} // namespace linux_setup
