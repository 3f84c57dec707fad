/*
 * Tests the setup_context command's record. The record has a fixed key order and holds the
 * version, installed version, directory, required and free bytes, method label, lock flag and
 * failure. Machine assembles system detection from a download server, an os-release file and a set
 * of tools, and calls the command through a CommandSurface the way the page does. Its profile
 * cache and partial-download record outlive each call, so repeated calls share them. The cases
 * cover an unreachable server, the serializer itself, deb, AppImage and pacman routes against a
 * local HTTPS manifest, space already held by a partial download, start_install reusing the
 * directory the context chose, and manifest refusals that are not cached.
 */
#include "commands/command_surface.h"
#include "commands/command_test_support.h"
#include "commands/free_space.h"
#include "commands/setup_context.h"
#include "engine/manifest/manifest_fetch.h"
#include "support/https_server.h"
#include "support/scoped_env.h"
#include "support/signing_key.h"
#include "support/small_file_system.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <set>

namespace setup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// The order matters: keys_of reads an ordered_json in insertion order, so comparing against this
// list checks order as well as presence.
const std::vector<std::string> kKeys = {
    "kind",          "platform",  "version",     "installedVersion", "installDir",
    "requiredBytes", "freeBytes", "methodLabel", "directoryLocked",  "failure"};

std::vector<std::string> keys_of(const ordered_json& record) {
    std::vector<std::string> keys;
    for (const auto& item : record.items())
        keys.push_back(item.key());
    return keys;
}

// The machine as detection sees it: a download server, an os-release file
// and the set of installed tools.
struct Machine {
    // The manifest source captures the server by value and fetches on demand, the os-release file
    // is written into temp, and a tool counts as installed only if it is in the given set;
    // profiles is declared after temp, so temp exists when this runs.
    Machine(linux_setup::DownloadServer server, std::set<std::string> tools)
        : profiles(linux_setup::DetectionSources{
              [server] { return linux_setup::fetch_manifest(server); },
              {temp.write("os-release", "ID=debian\nPRETTY_NAME=\"Test Linux 1\"\n")},
              [tools](std::string_view tool) { return tools.count(std::string(tool)) > 0; }}) {}

    // What failed downloads left, shared by the surface's runs and contexts.
    std::shared_ptr<linux_setup::PartialDownload> partial_download =
        std::make_shared<linux_setup::PartialDownload>();

    // Calls setup_context through the command surface, as the page does.
    CommandResult context(std::shared_ptr<SetupState> state) {
        // The shell, environment and surface are new on each call, but profiles and
        // partial_download belong to the Machine, so a second call sees what the first one cached
        // or kept.
        testing::FakeShell shell;
        InstallEnvironment environment;
        environment.profiles = &profiles;
        environment.partial_download = partial_download;
        CommandSettings settings;
        settings.launch.user_app_dir = [dir = user_app_dir] { return dir; };
        CommandSurface surface(std::move(state), shell, environment, settings);
        return testing::answer_of(
            [&](CommandReply reply) { surface.invoke("setup_context", json::object(), reply); });
    }

    // What freeBytes must be for the per-user directory: its own small file
    // system's figure, when that could be mounted.
    void expect_free_bytes_of_user_dir(const ordered_json& record) const {
        // The small file system may be unavailable; then only the type of freeBytes can be
        // checked, and the reason is printed.
        if (small.unavailable())
            EXPECT_TRUE(record["freeBytes"].is_number_unsigned()) << *small.unavailable();
        else
            EXPECT_EQ(record["freeBytes"], test_support::SmallFileSystem::kBytes);
    }

    test_support::TempDir temp;
    test_support::SmallFileSystem small{temp / "data"};
    fs::path user_app_dir = temp / "data/QuilDrift"; // not created: free space walks up
    linux_setup::SystemProfileCache profiles;
};

const std::set<std::string> kAptTools = {"pkexec", "apt-get", "dpkg"};

// An unused loopback port makes the manifest fetch fail, and both install and update mode must
// then give the fallback record.
TEST(SetupContext, WithoutTheServerFallsBackInBothModes) {
    linux_setup::DownloadServer unreachable;
    unreachable.host = "127.0.0.1:" + std::to_string(testing::unused_loopback_port());
    for (bool update_mode : {false, true}) {
        SCOPED_TRACE(update_mode ? "update" : "install");
        Machine machine(unreachable, kAptTools);
        auto state = std::make_shared<SetupState>();
        state->update_mode = update_mode;
        // A directory left from an earlier run must be replaced by the per-user directory, both in
        // the record and in the shared state.
        state->install_dir.set("/opt/from-an-earlier-run");

        auto answer = machine.context(state);
        ASSERT_TRUE(answer) << answer.error();
        const ordered_json& record = answer.value();
        EXPECT_EQ(keys_of(record), kKeys);
        EXPECT_EQ(record["kind"], update_mode ? "update" : "install");
        EXPECT_EQ(record["platform"], "linux");
        EXPECT_EQ(record["version"], "1.3.44");
        EXPECT_TRUE(record["installedVersion"].is_null());
        EXPECT_EQ(record["installDir"], machine.user_app_dir.string());
        EXPECT_EQ(record["requiredBytes"], 0u);
        machine.expect_free_bytes_of_user_dir(record);
        EXPECT_TRUE(record["methodLabel"].is_null());
        EXPECT_EQ(record["directoryLocked"], true);
        ASSERT_TRUE(record["failure"].is_string());
        EXPECT_FALSE(record["failure"].get<std::string>().empty());
        EXPECT_EQ(state->install_dir.get(), machine.user_app_dir.string());
    }
}

TEST(SetupContext, IsCompactJsonInItsFixedOrder) {
    PreparedContext prepared;
    prepared.directory = "/usr";
    prepared.version = "2.0.1";
    prepared.installed_version = "1.9.0";
    // The largest 64-bit unsigned value, so the dump must carry it without loss or sign.
    prepared.required_bytes = 18446744073709551615u;
    prepared.method_label = ".deb \u00b7 Test";
    prepared.directory_locked = true;
    EXPECT_EQ(
        setup_context_record(false, prepared, 1234).dump(),
        R"({"kind":"install","platform":"linux","version":"2.0.1","installedVersion":"1.9.0",)"
        R"("installDir":"/usr","requiredBytes":18446744073709551615,"freeBytes":1234,)"
        "\"methodLabel\":\".deb \u00b7 Test\",\"directoryLocked\":true,\"failure\":null}");

    // A directory that is not valid UTF-8 is still sent, repaired.
    prepared.directory = "/home/caf\xe9/QuilDrift";
    // freeBytes is nullopt here, and only installDir is checked.
    EXPECT_EQ(setup_context_record(true, prepared, std::nullopt)["installDir"],
              "/home/caf\xef\xbf\xbd/QuilDrift");
}

class SetupContextWithServer : public ::testing::Test {
protected:
    void SetUp() override {
        // Two packages with different sizes, 48000000 for the deb and 91000000 for the AppImage,
        // so requiredBytes shows which route was chosen; the hashes are 64 hex characters.
        server.put("/downloads/linux/manifest.json", R"({
            "version": "1.3.50",
            "packages": {
                "deb": {"file": "quil-drift_1.3.50_amd64.deb", "size": 48000000,
                        "sha256": ")" + std::string(64, 'a') +
                                                         R"("},
                "appimage": {"file": "QuilDrift.AppImage", "size": 91000000,
                             "sha256": ")" + std::string(64, 'b') +
                                                         R"("}
            }
        })");
    }

    test_support::HttpsServer server;
};

// With pkexec, apt-get and dpkg present, the deb route is taken and the directory is locked to
// /usr.
TEST_F(SetupContextWithServer, ASystemPackageIsLockedToUsrWithTheInstalledVersion) {
    Machine machine(server.download_server(), kAptTools);
    // The real query program answers from a package database of the test's
    // own, which lists the client as installed.
    const fs::path tools = machine.temp / "bin";
    const fs::path database = machine.temp / "dpkg";
    machine.temp.write("dpkg/status", "Package: quil-drift\n"
                                      "Status: install ok installed\n"
                                      "Priority: optional\n"
                                      "Section: net\n"
                                      "Maintainer: Test <test@invalid>\n"
                                      "Architecture: all\n"
                                      "Version: 1.3.31-1\n"
                                      "Description: client\n");
    // A wrapper first on PATH that runs the system dpkg-query against the test's database.
    machine.temp.script("bin/dpkg-query",
                        "exec /usr/bin/dpkg-query --admindir='" + database.string() + "' \"$@\"");
    test_support::ScopedEnv env;
    env.set("PATH", tools.string() + ":" + std::getenv("PATH"));
    auto state = std::make_shared<SetupState>();

    auto answer = machine.context(state);
    ASSERT_TRUE(answer) << answer.error();
    const ordered_json& record = answer.value();
    EXPECT_EQ(keys_of(record), kKeys);
    EXPECT_EQ(record["kind"], "install");
    EXPECT_EQ(record["version"], "1.3.50");
    // The database says "1.3.31-1" and the record gives "1.3.31", so the package revision after
    // the dash is dropped.
    EXPECT_EQ(record["installedVersion"], "1.3.31");
    EXPECT_EQ(record["installDir"], "/usr");
    EXPECT_EQ(record["requiredBytes"], 48000000u);
    EXPECT_TRUE(record["freeBytes"].is_number_unsigned());
    EXPECT_EQ(record["methodLabel"], ".deb \u00b7 Test Linux 1");
    EXPECT_EQ(record["directoryLocked"], true);
    EXPECT_TRUE(record["failure"].is_null());
    EXPECT_EQ(state->install_dir.get(), "/usr");
}

TEST_F(SetupContextWithServer, ThePerUserRouteOffersItsDirectory) {
    // Without pkexec the system package route is not offered, so the per-user AppImage is chosen
    // and the directory stays open.
    Machine machine(server.download_server(), {"apt-get", "dpkg"}); // no pkexec
    auto state = std::make_shared<SetupState>();
    state->update_mode = true;

    auto answer = machine.context(state);
    ASSERT_TRUE(answer) << answer.error();
    const ordered_json& record = answer.value();
    EXPECT_EQ(record["kind"], "update");
    EXPECT_EQ(record["version"], "1.3.50");
    EXPECT_TRUE(record["installedVersion"].is_null());
    EXPECT_EQ(record["installDir"], machine.user_app_dir.string());
    EXPECT_EQ(record["requiredBytes"], 91000000u);
    machine.expect_free_bytes_of_user_dir(record);
    EXPECT_EQ(record["methodLabel"], "AppImage \u00b7 Test Linux 1");
    EXPECT_EQ(record["directoryLocked"], false);

    // What a failed download left of this very package is space no longer
    // needed; a part of another package is not.
    for (const auto& [file, required] :
         {std::pair<std::string, std::uint64_t>{"QuilDrift.AppImage", 90000000u},
          {"quil-drift_1.3.50_amd64.deb", 91000000u}}) {
        SCOPED_TRACE(file);
        machine.partial_download->keep({machine.temp / "no-such-work-directory", file,
                                        std::string(64, 'b'), 0, "", "", 0, 1000000});
        auto again = machine.context(state);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(again.value()["requiredBytes"], required);
    }
    EXPECT_TRUE(record["failure"].is_null());
    EXPECT_EQ(state->install_dir.get(), machine.user_app_dir.string());
}

TEST_F(SetupContextWithServer, AMethodWithoutAnEntryNeedsNoBytesAndIsNoFailure) {
    // pacman has no entry in the manifest, and an empty PATH means the installed-version query
    // finds nothing.
    Machine machine(server.download_server(), {"pkexec", "pacman"});
    test_support::ScopedEnv env;
    env.set("PATH", (machine.temp / "empty-bin").string()); // pacman -Q finds nothing
    auto answer = machine.context(std::make_shared<SetupState>());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer.value()["requiredBytes"], 0u);
    EXPECT_EQ(answer.value()["methodLabel"], "pacman \u00b7 Test Linux 1");
    EXPECT_TRUE(answer.value()["installedVersion"].is_null());
    EXPECT_TRUE(answer.value()["failure"].is_null());
}

// The context call stores the per-user directory in the shared state, and start_install with null
// options must take it and turn the desktop shortcut on.
TEST_F(SetupContextWithServer, AStartInstallWithoutOptionsUsesTheContextsDirectory) {
    Machine machine(server.download_server(), {});
    auto state = std::make_shared<SetupState>();
    ASSERT_TRUE(machine.context(state));

    testing::FakeShell shell;
    std::vector<InstallRunRequest> runs;
    CommandSettings settings;
    settings.start_run = [&](InstallRunRequest request) { runs.push_back(std::move(request)); };
    CommandSurface surface(state, shell, InstallEnvironment{}, settings);
    ASSERT_TRUE(testing::answer_of([&](CommandReply reply) {
        surface.invoke("start_install", json{{"options", nullptr}}, reply);
    }));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].install_directory.string(), machine.user_app_dir.string());
    EXPECT_TRUE(runs[0].desktop_shortcut);
}

} // namespace
} // namespace setup

namespace setup {
namespace {

// Each refusal of the manifest reaches the page as the context's failure,
// with the fallback values, and is not cached: a good manifest is taken on
// the next call.
TEST(SetupContext, RefusedManifestsAreTheContextsFailure) {
    // A fresh expiry keeps the good body valid; the expired body differs only in its date.
    const std::string body = R"({"version": "1.4.2", "packages": {}, "expires": ")" +
                             test_support::fresh_expiry() + "\"}";
    const std::string expired =
        R"({"version": "1.4.2", "packages": {}, "expires": "2001-01-01T00:00:00Z"})";
    test_support::ManifestSigningKey key;
    test_support::ManifestSigningKey stranger;
    test_support::HttpsServer server;
    const std::string manifest_path = "/downloads/linux/manifest.json";
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> signature; // nothing: no .sig on the server
        std::string failure;
    };
    const Case cases[] = {
        {"signed by a stranger", body, stranger.sign(body),
         "installer manifest signature is not valid"},
        {"signature not Base64", body, "%%%", "installer manifest signature is malformed"},
        {"no signature", body, std::nullopt,
         server.url(manifest_path + ".sig") + ": status code 404"},
        {"expired", expired, key.sign(expired),
         "installer manifest expired at 2001-01-01T00:00:00Z"},
    };
    // Setting the public key enables signature checking; stranger signs with a different key.
    linux_setup::DownloadServer signed_server = server.download_server();
    signed_server.manifest_keys_pem = key.public_pem();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.put(manifest_path, c.body);
        // The .sig from the previous case is removed, so "no signature" really finds none.
        std::filesystem::remove(server.root() / "downloads/linux/manifest.json.sig");
        if (c.signature)
            server.put(manifest_path + ".sig", *c.signature);
        // A new Machine per case, so no manifest cached by an earlier case can hide this case's
        // refusal.
        Machine machine(signed_server, kAptTools);

        auto answer = machine.context(std::make_shared<SetupState>());
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer.value()["failure"], c.failure);
        EXPECT_EQ(answer.value()["version"], "1.3.44");
        EXPECT_EQ(answer.value()["requiredBytes"], 0u);
        EXPECT_TRUE(answer.value()["methodLabel"].is_null());

        // The same Machine, now served a properly signed body, must take the new version, which
        // shows the refusal was not cached.
        server.put(manifest_path, body);
        server.put(manifest_path + ".sig", key.sign(body));
        auto retried = machine.context(std::make_shared<SetupState>());
        ASSERT_TRUE(retried) << retried.error();
        EXPECT_TRUE(retried.value()["failure"].is_null()) << retried.value()["failure"];
        EXPECT_EQ(retried.value()["version"], "1.4.2");
    }
}

} // namespace
} // namespace setup
