/*
 * Runs run_install end to end, on the test's own thread, against a machine the InstallRunTest
 * fixture builds in a root-only temporary folder: environment variables point into it, an HTTPS
 * server serves a freshly built .deb, an AppImage byte string and a manifest, and scripts for
 * pkexec, pkill and the package manager come before the system's tools. Each test arranges the
 * server, the scripts or the manifest, calls run or run_with, then checks what the RecordingSink
 * received, what SetupState holds afterwards and the support log written under the sandbox home.
 * Covered are the privileged .deb route, the per-user AppImage route after a refused prompt,
 * signed manifests, failures with their kind and message, UTF-8 handling, resumed downloads and
 * the log's content and permissions.
 */
#include "base/text.h"
#include "commands/command_test_support.h"
#include "commands/install_run.h"
#include "engine/download/download.h"
#include "engine/manifest/manifest_fetch.h"
#include "engine/process/child_process.h"
#include "engine/system/installed_version.h"
#include "product.h"
#include "support/client_package.h"
#include "support/files.h"
#include "support/https_server.h"
#include "support/latin1_locale.h"
#include "support/scoped_env.h"
#include "support/signing_key.h"
#include "support/temp_dir.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace setup {
namespace {

namespace fs = std::filesystem;
using linux_setup::DetectionSources;
using linux_setup::SystemProfileCache;
using nlohmann::json;
using test_support::HttpFault;
using test_support::HttpsServer;
using test_support::ScopedEnv;
using test_support::TempDir;

// Begins with the four magic bytes of an ELF header, followed by filler so the download is more
// than a few bytes; its size and digest go into the manifest as computed here.
const std::string kAppImageBytes = "\x7F"
                                   "ELF demo AppImage " +
                                   std::string(300000, 'a');
// Paths the server answers on; their last component must match the "file" entries of
// manifest_document, which is how the run finds them.
constexpr const char* kDebPath = "/downloads/linux/quil-drift_1.3.31-1_all.deb";
constexpr const char* kAppImagePath = "/downloads/linux/QuilDrift-1.3.31.AppImage";

struct Progress {
    std::string phase;
    double fraction;
};

// One machine for one run: a throw-away home, data and temporary directory,
// a real HTTPS server offering a real .deb and an AppImage, an os-release
// file, and stand-ins where a person or the real system would be needed
// (pkexec) or where the test needs to see a call (pkill, first on PATH, which
// still runs the real pkill). pkexec and the package-manager stand-ins go to
// "sbin", which is searched before the system's own directories; the sandbox
// lies in a folder only root can change, as whatever runs as root must. The
// pkexec stand-in runs no package manager outside the sandbox (the tests run
// as root) unless a test says so.
class InstallRunTest : public ::testing::Test {
protected:
    // XDG_STATE_HOME is unset so the support log lands under HOME/.local/state, where
    // log_directory looks; PATH gets the sandbox's bin in front so its pkill is found first.
    void SetUp() override {
        env_.set("HOME", (sandbox_ / "home").string())
            .set("XDG_DATA_HOME", (sandbox_ / "data").string())
            .set("TMPDIR", (sandbox_ / "tmp").string())
            .set("PATH", (sandbox_ / "bin").string() + ":" + std::getenv("PATH"))
            .unset("XDG_STATE_HOME");
        fs::create_directories(sandbox_ / "home");
        fs::create_directories(sandbox_ / "tmp");
        // Appends its arguments to pkill-calls and then runs the real pkill, so tests can see
        // whether the client was stopped and with which arguments, while the real stopping still
        // happens.
        sandbox_.script("bin/pkill", "echo \"$@\" >> \"" + (sandbox_ / "pkill-calls").string() +
                                         "\"\nexec /usr/bin/pkill \"$@\"");
        // Runs the command only when its eighth argument lies inside the sandbox, otherwise exits
        // 99. In the command the log shows, that argument is the package manager's path, so only a
        // package manager script placed in the sandbox is ever run.
        pkexec("case \"$8\" in \"" + sandbox_.path().string() +
               "\"/*) exec \"$@\" ;; esac\nexit 99");
        // The distribution detection reads this file; its PRETTY_NAME reappears in the log's
        // "distribution:" and "method:" lines.
        sandbox_.write("os-release", "ID=debian\nPRETTY_NAME=\"Debian GNU/Linux 12\"\n");

        // The package is built as version 1.3.31-1, and the manifest is served with its real
        // digest, so by default the download verifies.
        deb_ = test_support::build_client_deb(sandbox_ / "packages", "1.3.31-1");
        server_.put_file(kDebPath, deb_);
        server_.put(kAppImagePath, kAppImageBytes);
        serve_manifest(test_support::sha256_hex(test_support::read_file(deb_)));
    }

    // Replaces the manifest on the server; loops call it at the start of each case to undo a
    // digest an earlier case changed.
    void serve_manifest(const std::string& deb_digest) {
        server_.put("/downloads/linux/manifest.json", manifest_document(deb_digest).dump());
    }

    // Sizes and digests are taken from the bytes actually served, and the expiry is fresh, so an
    // unchanged document is accepted; signature tests change fields of this document before
    // signing it.
    json manifest_document(const std::string& deb_digest) {
        return {{"version", "1.3.31"},
                {"packages",
                 {{"deb",
                   {{"file", "quil-drift_1.3.31-1_all.deb"},
                    {"size", fs::file_size(deb_)},
                    {"sha256", deb_digest}}},
                  {"appimage",
                   {{"file", "QuilDrift-1.3.31.AppImage"},
                    {"size", kAppImageBytes.size()},
                    {"sha256", test_support::sha256_hex(kAppImageBytes)}}}}},
                {"expires", test_support::fresh_expiry()}};
    }

    // Overwrites the sandbox's pkexec script; the fixture's default is written in SetUp.
    void pkexec(const std::string& script) { sandbox_.script("sbin/pkexec", script); }

    // Runs one installation on this thread with the given tools "present".
    void run(std::set<std::string> tools, fs::path install_directory = "/usr",
             bool desktop_shortcut = false,
             std::optional<linux_setup::DownloadServer> server = std::nullopt) {
        // The fixture's server unless a test passes another, for instance one pointing at an
        // unused port or carrying signing keys.
        linux_setup::DownloadServer download_server = server ? *server : server_.download_server();
        // The lambda copies download_server, so the fetch stays valid after this frame's local
        // goes away.
        run_with([download_server] { return linux_setup::fetch_manifest(download_server); }, tools,
                 std::move(install_directory), desktop_shortcut, download_server);
    }

    // The same with the manifest coming from `fetch`.
    void run_with(std::function<base::Result<linux_setup::Manifest, std::string>()> fetch,
                  std::set<std::string> tools, fs::path install_directory, bool desktop_shortcut,
                  linux_setup::DownloadServer download_server) {
        // A tool counts as present only when its name is in tools: an empty set means no pkexec,
        // which sends the run down the AppImage route.
        SystemProfileCache profiles(DetectionSources{
            std::move(fetch), {sandbox_ / "os-release"}, [tools](std::string_view tool) {
                return tools.count(std::string(tool)) > 0;
            }});
        InstallRunRequest request;
        request.events = sink_;
        request.state = state_;
        request.install_directory = std::move(install_directory);
        request.desktop_shortcut = desktop_shortcut;
        // Only the address of the stack-local profiles is passed; this is sound because
        // run_install runs to its end inside this call.
        request.environment.profiles = &profiles;
        request.environment.server = download_server;
        // Put first so the sandbox's pkexec and package manager scripts are found before anything
        // the default list holds.
        request.environment.tool_directories.insert(request.environment.tool_directories.begin(),
                                                    sandbox_ / "sbin");
        // Broken downloads are asked for again at once.
        request.environment.download_pauses = std::vector<std::chrono::milliseconds>(4);
        // Shared by every run of a test, so a second run can go on from the bytes the first one
        // kept.
        request.environment.partial_download = partial_download_;
        // Set as start_install would set it; the tests check run_install clears it whatever the
        // outcome.
        state_->install_running.store(true);
        run_install(std::move(request));
    }

    std::vector<Progress> progress() {
        std::vector<Progress> reports;
        for (const auto& [event, payload] : sink_->events()) {
            if (event == "setup://progress") {
                json parsed = json::parse(payload);
                reports.push_back({parsed["phase"], parsed["fraction"]});
            }
        }
        return reports;
    }

    // Raw payloads are kept so tests can compare the exact JSON text, key order included.
    std::vector<std::string> finished() {
        std::vector<std::string> payloads;
        for (const auto& [event, payload] : sink_->events())
            if (event == "setup://finished")
                payloads.push_back(payload);
        return payloads;
    }

    std::string pkill_calls() { return test_support::read_file(sandbox_ / "pkill-calls"); }

    // Where the support log lands with HOME set and XDG_STATE_HOME unset.
    fs::path log_directory() { return sandbox_ / "home/.local/state/quil-drift-setup"; }
    std::string support_log() { return test_support::read_file(log_directory() / "setup.log"); }

    // Declared first, so it is destroyed last, after the server, the environment and the paths
    // that point into it.
    TempDir sandbox_{test_support::root_only_parent()};
    ScopedEnv env_;
    HttpsServer server_;
    fs::path deb_;
    // Tests replace it with a fresh sink between cases, so finished() and progress() only see the
    // current case.
    std::shared_ptr<testing::RecordingSink> sink_ = std::make_shared<testing::RecordingSink>();
    std::shared_ptr<SetupState> state_ = std::make_shared<SetupState>();
    std::shared_ptr<linux_setup::PartialDownload> partial_download_ =
        std::make_shared<linux_setup::PartialDownload>();
};

// Every report of a run is well-formed, and fractions only fall where the
// per-user route starts a new download after a refused prompt.
void expect_sane_progress(const std::vector<Progress>& reports) {
    // Only the range and the phase name are checked; order is left to each test.
    static const std::set<std::string> phases = {"preparing", "downloading", "verifying",
                                                 "elevating", "installing"};
    for (const Progress& report : reports) {
        EXPECT_TRUE(phases.count(report.phase)) << report.phase;
        EXPECT_GE(report.fraction, 0.0);
        EXPECT_LE(report.fraction, 1.0);
    }
}

// Each of `pieces` occurs in `text`, each after the one before it.
void expect_in_order(const std::string& text, const std::vector<std::string>& pieces) {
    // Each search starts where the previous piece ended. With pieces "a" then "b" in "ba", "a" is
    // found at 1, the search for "b" starts at 2 and fails. The first missing piece ends the check
    // so one gap does not report every later piece.
    std::size_t from = 0;
    for (const std::string& piece : pieces) {
        const std::size_t found = text.find(piece, from);
        EXPECT_NE(found, std::string::npos) << "missing, or out of order: " << piece << "\nin:\n"
                                            << text;
        if (found == std::string::npos)
            return;
        from = found + piece.size();
    }
}

// No tools at all, so no pkexec: the AppImage route into the chosen folder. Verifying and the
// first installing report both sit at 0.92 before the final 1.0, and pkill is called once,
// matching the client's process name exactly.
TEST_F(InstallRunTest, AppImageFromTheStartLandsInTheChosenDirectory) {
    const fs::path chosen = sandbox_ / "chosen";
    run({}, chosen);

    EXPECT_EQ(finished(), std::vector<std::string>{
                              R"({"ok":true,"errorKind":null,"message":null,"notice":null})"});
    auto reports = progress();
    expect_sane_progress(reports);
    ASSERT_GE(reports.size(), 5u);
    EXPECT_EQ(reports[0].phase, "preparing");
    EXPECT_EQ(reports[1].phase, "downloading");
    EXPECT_EQ(reports[1].fraction, 0.0);
    EXPECT_EQ(reports[reports.size() - 3].phase, "verifying");
    EXPECT_DOUBLE_EQ(reports[reports.size() - 3].fraction, 0.92);
    EXPECT_EQ(reports[reports.size() - 2].phase, "installing");
    EXPECT_DOUBLE_EQ(reports[reports.size() - 2].fraction, 0.92);
    EXPECT_EQ(reports.back().phase, "installing");
    EXPECT_EQ(reports.back().fraction, 1.0);

    // The launch target is the installed AppImage under the chosen folder.
    EXPECT_EQ(state_->launch_target.get(), (chosen / "QuilDrift.AppImage").string());
    EXPECT_FALSE(state_->install_running.load());
    // Kept for a page that loads again: the last of each event.
    EXPECT_EQ(state_->run_record.get().progress, R"({"phase":"installing","fraction":1.0})");
    EXPECT_EQ(state_->run_record.get().finished, finished().back());
    EXPECT_TRUE(fs::exists(chosen / "QuilDrift.AppImage"));
    EXPECT_EQ(pkill_calls(), "-x quil-drift\n");
}

// pkexec exiting 126 is the refused prompt: after downloading and verifying the .deb, the run
// downloads the AppImage into the default folder under XDG_DATA_HOME, adds a desktop entry and
// reports notice userInstall. The work directory is gone afterwards.
TEST_F(InstallRunTest, RefusedPromptInstallsForTheUserWithANotice) {
    pkexec("exit 126");
    run({"pkexec", "apt-get", "dpkg"}, "/usr");

    EXPECT_EQ(finished(),
              std::vector<std::string>{
                  R"({"ok":true,"errorKind":null,"message":null,"notice":"userInstall"})"});
    const fs::path appimage = sandbox_ / "data/QuilDrift/QuilDrift.AppImage";
    EXPECT_EQ(state_->launch_target.get(), appimage.string());
    EXPECT_TRUE(fs::exists(appimage));
    EXPECT_TRUE(fs::exists(sandbox_ / "data/applications/quil-drift.desktop"));
    EXPECT_FALSE(fs::exists(linux_setup::work_directory_path()));

    // The system package's download and prompt, then the AppImage's download.
    auto reports = progress();
    expect_sane_progress(reports);
    // Runs of the same phase are collapsed, so the list shows the route: the second downloading
    // comes after elevating.
    std::vector<std::string> phases;
    for (const Progress& report : reports)
        if (phases.empty() || phases.back() != report.phase)
            phases.push_back(report.phase);
    EXPECT_EQ(phases,
              (std::vector<std::string>{"preparing", "downloading", "verifying", "elevating",
                                        "downloading", "verifying", "installing"}));
}

// Nothing listens on the chosen port, so the manifest cannot be fetched: only preparing is
// reported, pkill is never called, and the launch target set beforehand is cleared.
TEST_F(InstallRunTest, UnreachableManifestFailsBeforeStoppingTheClient) {
    state_->launch_target.set("/earlier/QuilDrift.AppImage");
    linux_setup::DownloadServer nowhere = server_.download_server();
    nowhere.host = "127.0.0.1:" + std::to_string(testing::unused_loopback_port());
    run({"pkexec", "apt-get", "dpkg"}, "/usr", false, nowhere);

    auto events = finished();
    ASSERT_EQ(events.size(), 1u);
    json payload = json::parse(events[0]);
    EXPECT_EQ(payload["ok"], false);
    EXPECT_EQ(payload["errorKind"], "network");
    EXPECT_FALSE(payload["message"].get<std::string>().empty());
    EXPECT_TRUE(payload["notice"].is_null());
    EXPECT_EQ(state_->launch_target.get(), std::nullopt);
    EXPECT_FALSE(state_->install_running.load());
    EXPECT_FALSE(fs::exists(sandbox_ / "pkill-calls"));
    ASSERT_EQ(progress().size(), 1u);
    EXPECT_EQ(progress()[0].phase, "preparing");
}

// Package manager output on stdout stays out of the message, so "exit code 1. " ends with its
// empty error text. A 404 names the full URL, and a manifest digest of 64 'a' characters gives a
// checksum mismatch.
TEST_F(InstallRunTest, FailuresEndWithTheirKindAndMessage) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string expected;
    };
    const Case cases[] = {
        {"package manager fails",
         [&] { sandbox_.script("sbin/apt-get", "echo 'noise on stdout'; exit 1"); },
         R"({"ok":false,"errorKind":"exit","message":"exit code 1. ","notice":null})"},
        {"package missing on the server",
         [&] { server_.inject(kDebPath, HttpFault::status_code(404)); },
         R"({"ok":false,"errorKind":"network","message":")" + server_.url(kDebPath) +
             R"(: status code 404","notice":null})"},
        {"package damaged", [&] { serve_manifest(std::string(64, 'a')); },
         R"({"ok":false,"errorKind":"payload","message":"checksum mismatch","notice":null})"},
    };
    // Each case restores the manifest, the sink and a launch target first, then undoes its faults
    // and any apt-get script at the end, because all cases share one fixture.
    for (const Case& c : cases) {
        serve_manifest(test_support::sha256_hex(test_support::read_file(deb_)));
        sink_ = std::make_shared<testing::RecordingSink>();
        state_->launch_target.set("/usr/bin/quil-drift");
        c.arrange();
        run({"pkexec", "apt-get", "dpkg"});
        EXPECT_EQ(finished(), std::vector<std::string>{c.expected}) << c.name;
        EXPECT_EQ(state_->launch_target.get(), std::nullopt) << c.name;
        EXPECT_FALSE(state_->install_running.load()) << c.name;
        EXPECT_FALSE(fs::exists(linux_setup::work_directory_path())) << c.name;
        server_.clear_faults();
        fs::remove(sandbox_ / "sbin/apt-get");
    }
}

// With a signed manifest, every refusal ends the run with one finished
// event, the manifest's refusals before anything is stopped or downloaded,
// the package's before anything is installed; no work directory is left.
TEST_F(InstallRunTest, SignedManifestRefusalsEndTheRunCleanly) {
    const test_support::ManifestSigningKey key;
    const std::string deb_digest = test_support::sha256_hex(test_support::read_file(deb_));
    const std::string manifest_path = "/downloads/linux/manifest.json";
    const std::string signature_path = manifest_path + ".sig";
    struct Case {
        const char* name;
        // Applied to the manifest before it is signed, so its changes are covered by a valid
        // signature; only tamper can break the signature.
        std::function<json(json)> change; // the manifest the vendor signs
        std::function<void(const std::string& signed_body)> tamper;
        std::string kind;
        std::string message;
    };
    // A trailing space appended after signing must fail the check, a signature cut to 60
    // characters is malformed, a missing signature is the 404 of its URL. Sizes one byte off
    // either way, or a digest of zeros, are refused only once the package is downloaded.
    const Case cases[] = {
        {"manifest changed after signing", [](json m) { return m; },
         [&](const std::string& body) { server_.put(manifest_path, body + " "); }, "network",
         "installer manifest signature is not valid"},
        {"signature cut short", [](json m) { return m; },
         [&](const std::string& body) {
             server_.put(signature_path, key.sign(body).substr(0, 60));
         },
         "network", "installer manifest signature is malformed"},
        {"signature missing", [](json m) { return m; },
         [&](const std::string&) { fs::remove(server_.root() / signature_path.substr(1)); },
         "network", server_.url(signature_path) + ": status code 404"},
        {"manifest expired",
         [](json m) {
             m["expires"] = "2001-01-01T00:00:00Z";
             return m;
         },
         [](const std::string&) {}, "network",
         "installer manifest expired at 2001-01-01T00:00:00Z"},
        {"package larger than signed",
         [&](json m) {
             m["packages"]["deb"]["size"] = fs::file_size(deb_) - 1;
             return m;
         },
         [](const std::string&) {}, "payload", "package is larger than the manifest says"},
        {"package of the signed size with another digest",
         [](json m) {
             m["packages"]["deb"]["sha256"] = std::string(64, '0');
             return m;
         },
         [](const std::string&) {}, "payload", "checksum mismatch"},
        {"package smaller than signed",
         [&](json m) {
             m["packages"]["deb"]["size"] = fs::file_size(deb_) + 1;
             return m;
         },
         [](const std::string&) {}, "payload", "package is smaller than the manifest says"},
    };
    linux_setup::DownloadServer signed_server = server_.download_server();
    signed_server.manifest_keys_pem = key.public_pem();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink_ = std::make_shared<testing::RecordingSink>();
        state_->launch_target.set("/usr/bin/quil-drift");
        fs::remove(sandbox_ / "pkill-calls");
        // The signature is made over exactly this text and served beside the manifest, then tamper
        // may change either.
        const std::string body = c.change(manifest_document(deb_digest)).dump();
        server_.put(manifest_path, body);
        server_.put(signature_path, key.sign(body));
        c.tamper(body);

        run({"pkexec", "apt-get", "dpkg"}, "/usr", false, signed_server);

        json expected = {
            {"ok", false}, {"errorKind", c.kind}, {"message", c.message}, {"notice", nullptr}};
        ASSERT_EQ(finished().size(), 1u);
        EXPECT_EQ(json::parse(finished()[0]), expected);
        EXPECT_EQ(state_->launch_target.get(), std::nullopt);
        EXPECT_FALSE(state_->install_running.load());
        EXPECT_FALSE(fs::exists(linux_setup::work_directory_path()));
        // Refused manifests stop nothing; refused packages reach no installer.
        EXPECT_EQ(fs::exists(sandbox_ / "pkill-calls"), c.kind == "payload");
        for (const Progress& report : progress())
            EXPECT_NE(report.phase, "elevating");
    }
}

// A signed manifest that holds up installs as before.
TEST_F(InstallRunTest, ASignedManifestInstalls) {
    const test_support::ManifestSigningKey key;
    const std::string body =
        manifest_document(test_support::sha256_hex(test_support::read_file(deb_))).dump();
    server_.put("/downloads/linux/manifest.json", body);
    server_.put("/downloads/linux/manifest.json.sig", key.sign(body));
    linux_setup::DownloadServer signed_server = server_.download_server();
    signed_server.manifest_keys_pem = key.public_pem();
    // An empty tool set takes the AppImage route, so the signed manifest's AppImage entry is the
    // one downloaded and checked.
    run({}, sandbox_ / "apps", false, signed_server); // no pkexec: the AppImage route

    ASSERT_EQ(finished().size(), 1u);
    EXPECT_EQ(json::parse(finished()[0])["ok"], true) << finished()[0];
    EXPECT_TRUE(fs::exists(sandbox_ / "apps/QuilDrift.AppImage"));
}

// Texts from the system and from the server reach the page as valid UTF-8,
// and whatever goes wrong inside, the run ends with exactly one finished
// event that the page's JSON reader accepts.
TEST_F(InstallRunTest, EveryRunEndsWithOneReadableFinishedEvent) {
    using FetchResult = base::Result<linux_setup::Manifest, std::string>;
    struct Case {
        const char* name;
        std::function<FetchResult()> fetch; // empty: the server's manifest
        std::function<void()> arrange;
        std::string kind;
        std::string message_start;
    };
    // Two manifests with bytes that are not valid UTF-8 (a lone 0xFF and an overlong two-byte "/")
    // fail as network errors from the JSON reader. A step throwing a runtime_error with a Latin-1
    // é gets the é replaced by U+FFFD; throwing a non-exception gives a fixed message.
    const Case cases[] = {
        {"manifest with a byte that is not UTF-8",
         {},
         [&] { server_.put("/downloads/linux/manifest.json", "{\"version\": \xFF}"); },
         "network",
         "Failed to read JSON: "},
        {"manifest string holding a byte that is not UTF-8",
         {},
         [&] { server_.put("/downloads/linux/manifest.json", "{\"version\": \"1.\xC0\xAF\"}"); },
         "network",
         "Failed to read JSON: "},
        {"a step throws", []() -> FetchResult { throw std::runtime_error("broken \xE9 step"); },
         [] {}, "exit", "broken \xEF\xBF\xBD step"},
        {"a step throws something that is no exception", []() -> FetchResult { throw 42; }, [] {},
         "exit", "the installation stopped unexpectedly"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink_ = std::make_shared<testing::RecordingSink>();
        serve_manifest(test_support::sha256_hex(test_support::read_file(deb_)));
        c.arrange();
        const linux_setup::DownloadServer download_server = server_.download_server();
        // An empty fetch falls back to fetching the server's manifest.
        run_with(c.fetch ? c.fetch : std::function<FetchResult()>([download_server] {
                     return linux_setup::fetch_manifest(download_server);
                 }),
                 {"pkexec", "apt-get", "dpkg"}, "/usr", false, download_server);

        auto events = finished();
        ASSERT_EQ(events.size(), 1u);
        json payload = json::parse(events[0]); // throws on text that is not UTF-8
        EXPECT_EQ(payload["ok"], false);
        EXPECT_EQ(payload["errorKind"], c.kind);
        EXPECT_TRUE(payload["message"].get<std::string>().starts_with(c.message_start))
            << payload["message"];
        EXPECT_FALSE(state_->install_running.load());
    }
}

// A system error text in a Latin-1 locale ("Permission non accordée" with an
// ISO-8859-1 é) reaches the page with the é replaced, not as broken text.
TEST_F(InstallRunTest, SystemTextsOfALatin1LocaleReachThePageReadable) {
    test_support::Latin1Locale locale;
    if (locale.unavailable())
        GTEST_SKIP() << *locale.unavailable();
    // A pkexec whose interpreter may not be executed: starting it fails with
    // EACCES, even for root.
    sandbox_.write("interpreter", "not a program", 0644);
    sandbox_.write("sbin/pkexec", "#!" + (sandbox_ / "interpreter").string() + "\n", 0755);

    run({"pkexec", "apt-get", "dpkg"});

    auto events = finished();
    ASSERT_EQ(events.size(), 1u);
    json payload = json::parse(events[0]);
    EXPECT_EQ(payload["errorKind"], "launch");
    const std::string message = payload["message"];
    // U+FFFD in place of the Latin-1 é, followed by the rest of the word.
    EXPECT_NE(message.find("Permission non accord\xEF\xBF\xBD"
                           "e"),
              std::string::npos)
        << message;
}

// Emitting is best effort: a page that cannot take a progress event does not
// stop the run or cost it its finished event.
TEST_F(InstallRunTest, ProgressThatCannotBeEmittedDoesNotStopTheRun) {
    // Throws only for progress events and passes every other event to the recording sink, so
    // finished still arrives.
    struct RefusingProgress : testing::RecordingSink {
        void emit(std::string_view event, std::string payload) override {
            if (event == "setup://progress")
                throw std::runtime_error("page gone");
            RecordingSink::emit(event, std::move(payload));
        }
    };
    sink_ = std::make_shared<RefusingProgress>();
    run({}, sandbox_ / "chosen");
    EXPECT_EQ(finished(), std::vector<std::string>{
                              R"({"ok":true,"errorKind":null,"message":null,"notice":null})"});
    EXPECT_TRUE(fs::exists(sandbox_ / "chosen/QuilDrift.AppImage"));
}

// start_install without options before any setup_context hands the run an
// empty directory; on the AppImage route that means the user's default.
TEST_F(InstallRunTest, AppImageWithoutADirectoryGoesToTheUsersDefault) {
    // No tools, so the AppImage route, and an empty directory: the file lands in the default
    // folder under XDG_DATA_HOME.
    run({}, "");
    EXPECT_EQ(finished(), std::vector<std::string>{
                              R"({"ok":true,"errorKind":null,"message":null,"notice":null})"});
    const fs::path appimage = sandbox_ / "data/QuilDrift/QuilDrift.AppImage";
    EXPECT_TRUE(fs::exists(appimage));
    EXPECT_EQ(state_->launch_target.get(), appimage.string());
}

// The whole privileged route with the real apt-get and dpkg: only the
// polkit prompt is stood in for.
TEST_F(InstallRunTest, RealAptGetInstallsTheSystemPackage) {
    // Skipped unless run as root with apt-get and dpkg present and no client package installed, so
    // the purge below can only remove what this test installed.
    if (geteuid() != 0)
        GTEST_SKIP() << "installing a system package needs root";
    if (!fs::exists("/usr/bin/apt-get") || !fs::exists("/usr/bin/dpkg"))
        GTEST_SKIP() << "apt-get and dpkg are not installed";
    auto purge = [] {
        (void)linux_setup::run_and_wait(linux_setup::child_command("dpkg")
                                            .args({"--purge", "quil-drift"})
                                            .standard_output(linux_setup::StreamTarget::Null)
                                            .standard_error(linux_setup::StreamTarget::Null));
    };
    if (linux_setup::probe_installed_version(linux_setup::PackageFormat::Deb))
        GTEST_SKIP() << "a quil-drift package is already installed on this machine";
    // The Desktop folder must exist for the shortcut to be placed there.
    fs::create_directories(sandbox_ / "home/Desktop");
    // This pkexec runs everything it is given, so the real apt-get installs as root.
    pkexec("exec \"$@\"");

    run({"pkexec", "apt-get", "dpkg"}, "/usr", true);
    auto installed = linux_setup::probe_installed_version(linux_setup::PackageFormat::Deb);
    // Purged before the expectations, so a failing expectation still leaves the machine as it was.
    purge();

    EXPECT_EQ(finished(), std::vector<std::string>{
                              R"({"ok":true,"errorKind":null,"message":null,"notice":null})"});
    EXPECT_EQ(installed, "1.3.31");
    EXPECT_EQ(state_->launch_target.get(), "/usr/bin/quil-drift");
    EXPECT_TRUE(fs::exists(sandbox_ / "home/Desktop/quil-drift.desktop"));
    EXPECT_FALSE(fs::exists(linux_setup::work_directory_path()));
    auto reports = progress();
    expect_sane_progress(reports);
    EXPECT_EQ(reports.back().phase, "installing");
    EXPECT_EQ(reports.back().fraction, 1.0);
}

// Another program of the desktop user changes the verified package at the
// moment the privileged step starts: the real apt-get, running as root,
// installs nothing, and the run fails as a payload failure.
TEST_F(InstallRunTest, RealAptGetNeverInstallsAPackageChangedBeforeRootReadsIt) {
    if (geteuid() != 0)
        GTEST_SKIP() << "installing a system package needs root";
    if (!fs::exists("/usr/bin/apt-get") || !fs::exists("/usr/bin/dpkg"))
        GTEST_SKIP() << "apt-get and dpkg are not installed";
    if (linux_setup::probe_installed_version(linux_setup::PackageFormat::Deb))
        GTEST_SKIP() << "a quil-drift package is already installed on this machine";
    const fs::path other = test_support::build_client_deb(sandbox_ / "other", "6.6.6-1");
    struct Case {
        const char* name;
        // The pkexec script runs this before executing the real command, that is after the package
        // was verified and before root reads it; "$7" is the package path.
        std::string change; // on "$7", the package as the download left it
    };
    // Replaced by rename with another version's package, overwritten in place through 1<>, which
    // opens for reading and writing without truncating, or cut to zero length.
    const Case cases[] = {
        {"replaced", "cp \"" + other.string() + "\" \"$7.new\" && mv \"$7.new\" \"$7\""},
        {"rewritten in place", "cat \"" + other.string() + "\" 1<> \"$7\""},
        {"truncated", ": > \"$7\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink_ = std::make_shared<testing::RecordingSink>();
        serve_manifest(test_support::sha256_hex(test_support::read_file(deb_)));
        pkexec(c.change + "\nexec \"$@\"");
        run({"pkexec", "apt-get", "dpkg"});
        const auto installed =
            linux_setup::probe_installed_version(linux_setup::PackageFormat::Deb);
        // Purged when a case did install, so one failed case does not turn the later ones into
        // skips or false results.
        if (installed)
            (void)linux_setup::run_and_wait(linux_setup::child_command("dpkg")
                                                .args({"--purge", "quil-drift"})
                                                .standard_output(linux_setup::StreamTarget::Null)
                                                .standard_error(linux_setup::StreamTarget::Null));
        EXPECT_EQ(installed, std::nullopt);
        EXPECT_EQ(
            finished(),
            std::vector<std::string>{
                R"({"ok":false,"errorKind":"payload","message":"the downloaded package changed before it could be installed","notice":null})"});
    }
}

// A redirect may carry the server's signed token in its query or fragment:
// it reaches neither the page nor the log for support.
TEST_F(InstallRunTest, ARedirectsTokenReachesNeitherPageNorLog) {
    // The redirect target moved.deb is not served, so the run ends with a 404 there; the message
    // shows that URL without its query and fragment.
    server_.inject(
        kDebPath, HttpFault::redirect("/downloads/linux/moved.deb?token=s3cr3t-t0ken#s3cr3t-frag"));
    run({"pkexec", "apt-get", "dpkg"});
    const std::string message = server_.url("/downloads/linux/moved.deb") + ": status code 404";
    EXPECT_EQ(
        json::parse(finished().at(0)),
        json({{"ok", false}, {"errorKind", "network"}, {"message", message}, {"notice", nullptr}}));
    // Every event of the run is checked, not only finished, and the log is checked too.
    for (const auto& [event, payload] : sink_->events())
        EXPECT_EQ(payload.find("s3cr3t"), std::string::npos) << event << ": " << payload;
    const std::string log = support_log();
    EXPECT_NE(log.find(message), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
}

// A word with a line break, a carriage return or a quote stays on its line
// of the log, quoted so that it reads back as the one word it was.
TEST_F(InstallRunTest, ControlCharactersInWordsStayOnTheirLineOfTheLog) {
    // A name holding a line feed, a carriage return and single quotes; the log shows them as \x0A
    // and \x0D inside one single-quoted word, each quote written as '\''.
    const fs::path directory = sandbox_ / "two\nlines\rand 'quotes'";
    run({}, directory);
    ASSERT_EQ(json::parse(finished().at(0))["ok"], true) << finished().at(0);
    const std::string shown = (sandbox_ / "two\\x0Alines\\x0Dand '\\''quotes'\\''").string();
    const std::string log = support_log();
    EXPECT_NE(log.find("options: install directory '" + shown + "', desktop shortcut no\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("outcome: installed '" + shown + "/QuilDrift.AppImage'\n"),
              std::string::npos)
        << log;
}

// What support reads after a failed run: the run's circumstances, every
// program it started with its status and error output, the download, and
// the failure as the page showed it; nothing of the environment.
TEST_F(InstallRunTest, FailedRunsLeaveALogForSupport) {
    // A variable planted in the environment; neither its name nor its value may reach the log.
    env_.set("SETUP_TEST_PASSWORD", "hunter2-not-for-logs");
    const std::string deb_digest = test_support::sha256_hex(test_support::read_file(deb_));
    // Where the download sits in the work directory; the privileged command passes this path to
    // its install script.
    const std::string package =
        (linux_setup::work_directory_path() / fs::path(kDebPath).filename()).string();
    // The heading that opens each run's section; the mode word changes to "update" in update mode.
    const std::string header =
        std::string(product::kSetupName) + " " + product::kSetupVersion + ", install mode ====";
    const std::string detected =
        "manifest: " + server_.url("/downloads/linux/manifest.json") + ", version 1.3.31\n";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool manifest_unreachable;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"package manager fails",
         [&] {
             // Only stderr lines are logged and joined into the message; the stdout line must not
             // appear anywhere in the log.
             sandbox_.script("sbin/apt-get", "echo 'noise on stdout'\n"
                                             "echo 'Reading package lists...' >&2\n"
                                             "echo 'E: dpkg was interrupted' >&2\nexit 100");
         },
         false,
         {header, "options: install directory /usr, desktop shortcut no", detected,
          "distribution: Debian GNU/Linux 12\n",
          "method: .deb \xC2\xB7 Debian GNU/Linux 12, package manager apt-get install -y "
          "--allow-downgrades\n",
          "command: pkill -x quil-drift\n", "exit status ",
          "download: quil-drift_1.3.31-1_all.deb from " + server_.url(kDebPath) + "\n",
          std::to_string(fs::file_size(deb_)) + " bytes received (" +
              std::to_string(fs::file_size(deb_)) + " in the manifest) in ",
          "request 1: " + server_.url(kDebPath) + ", asked all, status 200, " +
              std::to_string(fs::file_size(deb_)) + " bytes, complete\n",
          "sha256 matches: " + deb_digest + "\n",
          "command: " + (sandbox_ / "sbin/pkexec").string() + " " +
              linux_setup::find_root_owned_tool("sh")->string() + " -c 'set -eu",
          " quil-drift-install " + deb_digest + " " + std::to_string(fs::file_size(deb_)) + " " +
              package + " " + (sandbox_ / "sbin/apt-get").string() +
              " install -y --allow-downgrades\n",
          "exit status 100 after ", "stderr | Reading package lists...\n",
          "stderr | E: dpkg was interrupted\n", "outcome: failed (exit)\n",
          "message | exit code 100. Reading package lists...\n",
          "message | E: dpkg was interrupted\n"}},
        {"package missing on the server",
         [&] { server_.inject(kDebPath, HttpFault::status_code(404)); },
         false,
         {header, detected, "download: quil-drift_1.3.31-1_all.deb", "0 bytes received",
          "request 1: " + server_.url(kDebPath) + ", asked all, status 404, 0 bytes, " +
              server_.url(kDebPath) + ": status code 404\n",
          "sha256 not checked: the download did not complete\n", "download failed (network)\n",
          "message | " + server_.url(kDebPath) + ": status code 404\n",
          "outcome: failed (network)\n"}},
        {"package damaged",
         [&] { serve_manifest(std::string(64, 'a')); },
         false,
         {header, "download: quil-drift_1.3.31-1_all.deb",
          "sha256 differs: received " + deb_digest + ", manifest " + std::string(64, 'a') + "\n",
          "download failed (payload)\n", "message | checksum mismatch\n",
          "outcome: failed (payload)\n", "message | checksum mismatch\n"}},
        {"manifest unreachable",
         [] {},
         true,
         {header, "/downloads/linux/manifest.json could not be read\n", "error | ",
          "outcome: failed (network)\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log directory is removed before each case, so each log holds only that case's
        // section.
        fs::remove_all(log_directory());
        serve_manifest(deb_digest);
        c.arrange();
        std::optional<linux_setup::DownloadServer> server;
        if (c.manifest_unreachable) {
            server = server_.download_server();
            server->host = "127.0.0.1:" + std::to_string(testing::unused_loopback_port());
        }
        run({"pkexec", "apt-get", "dpkg"}, "/usr", false, server);

        const std::string log = support_log();
        expect_in_order(log, c.expected);
        EXPECT_EQ(log.find("noise on stdout"), std::string::npos);
        // Each output line is logged with its own "| " prefix, and the output's final line feed
        // must not produce an empty one.
        EXPECT_EQ(log.find("| \n"), std::string::npos)
            << "an output's last line feed opens no line";
        EXPECT_EQ(log.find("hunter2"), std::string::npos);
        EXPECT_EQ(log.find("SETUP_TEST_PASSWORD"), std::string::npos);
        // Every line but the run's heading carries the seconds since its start.
        for (const std::string& line : base::split(log, '\n')) {
            if (!line.empty() && !line.starts_with("====")) {
                EXPECT_TRUE(line.starts_with("[")) << line;
            }
        }
        server_.clear_faults();
        fs::remove(sandbox_ / "sbin/apt-get");
    }
}

// Successful runs, one after the other, each append their own section: a
// refused prompt that ended in the per-user install, then an update run.
// The network fails the first run's download five times over; Retry goes
// on from the part it left, asking only for the rest.
TEST_F(InstallRunTest, RetryAfterANetworkFailureGoesOnFromThePart) {
    const std::uint64_t size = fs::file_size(deb_);
    const std::size_t part = size / 2;
    // Drops each of the first five requests after half the package, so the first run exhausts its
    // one try and four retries and fails as a network error. The sixth request, from the second
    // run, is served.
    server_.inject(kDebPath, HttpFault::dropped_after(part).dropping_only_on({1, 2, 3, 4, 5}));
    // A package manager that succeeds, so the second run ends in an install.
    sandbox_.script("sbin/apt-get", "exit 0");
    run({"pkexec", "apt-get", "dpkg"});
    run({"pkexec", "apt-get", "dpkg"});

    const std::vector<std::string> ends = finished();
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(json::parse(ends[0])["errorKind"], "network");
    EXPECT_EQ(json::parse(ends[1])["ok"], true) << ends[1];
    const std::vector<test_support::ServedRequest> served = server_.requests(kDebPath, 6);
    ASSERT_EQ(served.size(), 6u);
    // The second run asks only for the bytes after the kept part and gets 206 with exactly the
    // remainder.
    EXPECT_EQ(served[5].range, "bytes=" + std::to_string(part) + "-");
    EXPECT_EQ(served[5].status, 206);
    EXPECT_EQ(served[5].sent, size - part);
    // The first run's fifth request already asked from the part, and the second run's request
    // numbering starts again at 1.
    expect_in_order(support_log(), {"request 5: " + server_.url(kDebPath) + ", asked bytes " +
                                        std::to_string(part) + "-, status 206, 0 bytes, ",
                                    "request 1: " + server_.url(kDebPath) + ", asked bytes " +
                                        std::to_string(part) + "-, status 206, " +
                                        std::to_string(size - part) + " bytes, complete\n"});
    EXPECT_FALSE(fs::exists(linux_setup::work_directory_path()));
}

TEST_F(InstallRunTest, SuccessfulRunsAppendToTheLog) {
    // A refused prompt with the message a dismissed polkit dialog prints, so the first run ends in
    // the per-user install.
    pkexec("echo 'Error executing command as another user: Request dismissed' >&2\nexit 126");
    run({"pkexec", "apt-get", "dpkg"}, "/usr");
    // Set between the runs so the second section's heading says update mode.
    state_->update_mode = true;
    const fs::path chosen = sandbox_ / "chosen";
    run({}, chosen, true);
    ASSERT_EQ(finished().size(), 2u);

    const std::string log = support_log();
    const std::string appimage_digest = test_support::sha256_hex(kAppImageBytes);
    expect_in_order(
        log,
        {", install mode ====\n",
         "method: .deb \xC2\xB7 Debian GNU/Linux 12, package manager apt-get",
         "download: quil-drift_1.3.31-1_all.deb",
         "sha256 matches: ", "install -y --allow-downgrades", "exit status 126 after ",
         "stderr | Error executing command as another user: Request dismissed\n",
         "download: QuilDrift-1.3.31.AppImage from " + server_.url(kAppImagePath) + "\n",
         std::to_string(kAppImageBytes.size()) + " bytes received",
         "sha256 matches: " + appimage_digest + "\n",
         // The comfort steps of the per-user route are programs too.
         "command: ldconfig -p\n",
         "command: update-desktop-database " + (sandbox_ / "data/applications").string() + "\n",
         "outcome: installed " + (sandbox_ / "data/QuilDrift/QuilDrift.AppImage").string() +
             ", notice userInstall\n",
         ", update mode ====\n",
         "options: install directory " + chosen.string() + ", desktop shortcut yes\n",
         "method: AppImage \xC2\xB7 Debian GNU/Linux 12, no package manager\n",
         "download: QuilDrift-1.3.31.AppImage",
         "outcome: installed " + (chosen / "QuilDrift.AppImage").string() + "\n"});
    // The download line gives seconds with two decimals and a rate with one decimal in KiB/s or
    // MiB/s.
    EXPECT_TRUE(std::regex_search(
        log, std::regex(R"(received \(\d+ in the manifest\) in \d+\.\d\d s, \d+\.\d (KiB|MiB)/s)")))
        << log;

    struct stat file {
    }, directory{};
    ASSERT_EQ(::stat((log_directory() / "setup.log").c_str(), &file), 0);
    ASSERT_EQ(::stat(log_directory().c_str(), &directory), 0);
    // The log is readable by its owner only: file 0600, directory 0700.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(directory.st_mode & 0777, 0700u);
}

// A state directory that cannot hold the log costs the log, not the install.
TEST_F(InstallRunTest, UnusableLogPlaceDoesNotStopTheRun) {
    // XDG_STATE_HOME points at a plain file, so no log can be made under it.
    const fs::path not_a_directory = sandbox_.write("state", "a file, not a directory");
    env_.set("XDG_STATE_HOME", not_a_directory.string());
    run({}, sandbox_ / "chosen");

    EXPECT_EQ(finished(), std::vector<std::string>{
                              R"({"ok":true,"errorKind":null,"message":null,"notice":null})"});
    EXPECT_TRUE(fs::exists(sandbox_ / "chosen/QuilDrift.AppImage"));
    // The file is left as it was, and with XDG_STATE_HOME set no log falls back to the path under
    // HOME either.
    EXPECT_EQ(test_support::read_file(not_a_directory), "a file, not a directory");
    EXPECT_FALSE(fs::exists(log_directory()));
}

} // namespace
} // namespace setup
