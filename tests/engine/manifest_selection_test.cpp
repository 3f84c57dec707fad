/*
 * Checks select_package, which looks up a PackageFormat's key in a Manifest and checks the entry
 * before returning it, along with the URLs a DownloadServer builds. A missing key gives "package
 * <key> is not published". An entry lacking a 64-hex-digit digest, or whose file name is empty,
 * contains a disallowed character, or is "." or "..", gives "installer manifest is damaged".
 */
#include "engine/http/download_server.h"
#include "engine/manifest/manifest.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace linux_setup {
namespace {

// 64 hex digits; the second test also uses its uppercase form.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Only the deb entry varies. The rpm and appimage entries stay valid, so every refusal in these
// tests comes from the deb entry.
Manifest manifest_with(PackageEntry deb) {
    Manifest manifest{"1.3.31", {}};
    manifest.packages["deb"] = std::move(deb);
    manifest.packages["rpm"] = {"quil-drift.rpm", 5, kDigest};
    manifest.packages["appimage"] = {"QuilDrift.AppImage", 6, kDigest};
    return manifest;
}

TEST(ManifestSelection, MissingKeyIsNotPublishedWhileOtherFormatsStillServe) {
    Manifest manifest = manifest_with({"a.deb", 1, kDigest});
    // No "arch" key was added, so Arch is refused with its key written in lowercase, while the
    // formats whose keys are present still select.
    auto arch = select_package(manifest, PackageFormat::Arch);
    ASSERT_FALSE(arch);
    EXPECT_EQ(arch.error(), "package arch is not published");
    EXPECT_TRUE(select_package(manifest, PackageFormat::Deb));
    EXPECT_TRUE(select_package(manifest, PackageFormat::Rpm));
    EXPECT_TRUE(select_package(manifest, PackageFormat::AppImage));

    manifest.packages.erase("appimage");
    auto appimage = select_package(manifest, PackageFormat::AppImage);
    ASSERT_FALSE(appimage);
    EXPECT_EQ(appimage.error(), "package appimage is not published");
}

TEST(ManifestSelection, AcceptsSafeNamesAndDigestsInEitherCase) {
    std::string upper = kDigest;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Capitals, digits, '+', '_', '-' and '.' are allowed in a name, and the entry comes back
    // unchanged, its uppercase digest included. A .rpm name under the deb key is accepted, so the
    // file extension is not matched against the format.
    PackageEntry entry{"Quil-Drift_1.3.31+b1.x86_64.rpm", 42, upper};
    auto selected = select_package(manifest_with(entry), PackageFormat::Deb);
    ASSERT_TRUE(selected) << selected.error();
    EXPECT_EQ(selected.value(), entry);

    DownloadServer server{"downloads.example", {}, std::chrono::seconds(30)};
    EXPECT_EQ(server.package_url(selected->file),
              "https://downloads.example/downloads/linux/Quil-Drift_1.3.31+b1.x86_64.rpm");
    EXPECT_EQ(server.manifest_url(), "https://downloads.example/downloads/linux/manifest.json");
}

TEST(ManifestSelection, DamagedEntriesAreRefused) {
    struct Case {
        const char* why;
        std::string file;
        std::optional<std::string> sha256;
    };
    // The tilde is refused in a file name even though is_mirror_url accepts it in a mirror's path.
    const Case cases[] = {
        {"no digest", "a.deb", std::nullopt},
        {"digest of 63 digits", "a.deb", kDigest.substr(1)},
        {"digest of 65 digits", "a.deb", kDigest + "0"},
        {"letter after f", "a.deb", kDigest.substr(1) + "g"},
        {"empty digest", "a.deb", ""},
        {"empty file name", "", kDigest},
        {"slash", "../a.deb", kDigest},
        {"space", "a b.deb", kDigest},
        {"tilde", "a~1.deb", kDigest},
        {"non-ASCII letter", "caf\xc3\xa9.deb", kDigest},
        {"percent", "a%2f.deb", kDigest},
        // Allowed characters only, but naming a directory, not a file.
        {"the work directory itself", ".", kDigest},
        {"its parent", "..", kDigest},
    };
    for (const Case& c : cases) {
        auto selected = select_package(manifest_with({c.file, 1, c.sha256}), PackageFormat::Deb);
        ASSERT_FALSE(selected) << c.why;
        EXPECT_EQ(selected.error(), "installer manifest is damaged") << c.why;
    }
}

} // namespace
} // namespace linux_setup
