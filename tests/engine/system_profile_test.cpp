/*
 * Tests SystemProfileCache, which builds a profile from a fetched manifest, a list of os-release
 * files and a tool probe, and also tests the tool lookup of DetectionSources::built_in.
 * ProfileSources fakes all three sources: the fetch counts its calls, can fail a chosen number of
 * times and runs a hook, and the tool probe records each name it is asked about. The tests check
 * the distribution name, the package format, the install command and method_label. They also check
 * that only successes are cached, that copies are handed out, and that concurrent callers share
 * one fetch.
 */
#include "engine/process/tool_lookup.h"
#include "engine/system/system_profile.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>

using namespace linux_setup;
using test_support::TempDir;

namespace {

// The fixed manifest every successful fetch returns; tests compare the profile's manifest against
// a fresh call of this function.
Manifest sample_manifest() {
    return {"1.3.31", {{"deb", {"quil-drift_1.3.31_amd64.deb", 4096, std::string(64, 'a')}}}};
}

// Detection sources over a private os-release file and a fixed set of tools,
// counting how often the manifest is fetched and which tools are asked for.
class ProfileSources {
public:
    ProfileSources(const std::string& os_release, std::set<std::string> installed)
        : installed_(std::move(installed)) {
        if (!os_release.empty())
            files_.push_back(dir_.write("os-release", os_release));
        // This path is never created, so every profile's file list ends with a file that does not
        // exist.
        files_.push_back(dir_ / "missing-os-release");
    }

    // The next count fetches fail with the 503 text; later ones succeed.
    void fail_fetches(int count) { failures_left_ = count; }
    // Runs inside every fetch, while the caller holds the profile lock.
    void during_fetch(std::function<void()> hook) { during_fetch_ = std::move(hook); }
    int fetches() const { return fetches_; }
    // Returns a copy taken under the lock, so a test can keep an earlier snapshot and compare it
    // with a later one.
    std::vector<std::string> asked() {
        const std::lock_guard guard(asked_lock_);
        return asked_;
    }

    // The lambdas capture this, so the ProfileSources must outlive any cache built from these
    // sources.
    DetectionSources sources() {
        return {
            [this]() -> base::Result<Manifest, std::string> {
                // Counted before the hook and the failure check, so failed fetches count too,
                // which FailureIsNotKept relies on.
                ++fetches_;
                if (during_fetch_)
                    during_fetch_();
                if (failures_left_ > 0) {
                    --failures_left_;
                    return base::fail(std::string("https://server/downloads/linux/manifest.json: "
                                                  "status code 503"));
                }
                return sample_manifest();
            },
            files_,
            [this](std::string_view tool) {
                const std::lock_guard guard(asked_lock_);
                asked_.emplace_back(tool);
                return installed_.count(std::string(tool)) > 0;
            },
        };
    }

private:
    TempDir dir_;
    std::vector<std::filesystem::path> files_;
    std::set<std::string> installed_;
    std::atomic<int> fetches_{0};
    std::atomic<int> failures_left_{0};
    std::function<void()> during_fetch_;
    std::mutex asked_lock_;
    std::vector<std::string> asked_;
};

// ID_LIKE names ubuntu and debian, and apt-get, dpkg and pkexec are present, so the format is Deb
// with the apt-get command. The name comes from PRETTY_NAME, and the label joins ".deb" and the
// name with a UTF-8 middle dot.
TEST(SystemProfile, DetectsFromOsReleaseAndTools) {
    ProfileSources fake(
        "ID=linuxmint\nID_LIKE=\"ubuntu debian\"\nPRETTY_NAME=\"Linux Mint 21.3\"\n",
        {"pkexec", "apt-get", "dpkg"});
    SystemProfileCache cache(fake.sources());

    const auto profile = cache.load();
    ASSERT_TRUE(profile.ok()) << profile.error();
    EXPECT_EQ(profile->manifest, sample_manifest());
    EXPECT_EQ(profile->format, PackageFormat::Deb);
    EXPECT_EQ(profile->installCommand,
              (std::vector<std::string>{"apt-get", "install", "-y", "--allow-downgrades"}));
    EXPECT_EQ(profile->distributionName, "Linux Mint 21.3");
    EXPECT_EQ(method_label(*profile), ".deb \xC2\xB7 Linux Mint 21.3");
}

TEST(SystemProfile, WithoutOsReleaseTakesFirstManagerAndCallsItLinux) {
    // With no os-release and both pacman and dnf present, pacman decides, and the label names the
    // manager rather than a file extension.
    ProfileSources fake("", {"pkexec", "pacman", "dnf"});
    SystemProfileCache cache(fake.sources());

    const auto profile = cache.load();
    ASSERT_TRUE(profile.ok()) << profile.error();
    EXPECT_EQ(profile->format, PackageFormat::Arch);
    EXPECT_EQ(profile->distributionName, "Linux");
    EXPECT_EQ(method_label(*profile), "pacman \xC2\xB7 Linux");
}

TEST(SystemProfile, MethodLabelKeepsSeparatorForEmptyName) {
    // An empty PRETTY_NAME is kept as the name instead of falling back to NAME=Fedora, so the
    // label ends right after the separator.
    ProfileSources fake("ID=fedora\nPRETTY_NAME=\nNAME=Fedora\n", {"pkexec", "dnf"});
    SystemProfileCache cache(fake.sources());
    const auto profile = cache.load();
    ASSERT_TRUE(profile.ok()) << profile.error();
    EXPECT_EQ(method_label(*profile), ".rpm \xC2\xB7 ");
}

TEST(SystemProfile, AppImageRouteWithoutPkexec) {
    // With no pkexec the route is AppImage with no install command, and pkexec is the only tool
    // probed.
    ProfileSources fake("ID=debian\nNAME=\"Debian GNU/Linux\"\n", {"apt-get", "dpkg"});
    SystemProfileCache cache(fake.sources());
    const auto profile = cache.load();
    ASSERT_TRUE(profile.ok()) << profile.error();
    EXPECT_EQ(profile->format, PackageFormat::AppImage);
    EXPECT_TRUE(profile->installCommand.empty());
    EXPECT_EQ(method_label(*profile), "AppImage \xC2\xB7 Debian GNU/Linux");
    EXPECT_EQ(fake.asked(), std::vector<std::string>{"pkexec"});
}

TEST(SystemProfileCache, SuccessIsKeptAndHandedOutAsCopies) {
    // ID=ubuntu alone gives no name, so the profile is called "Linux".
    ProfileSources fake("ID=ubuntu\n", {"pkexec", "apt-get", "dpkg"});
    SystemProfileCache cache(fake.sources());

    auto first = cache.load();
    ASSERT_TRUE(first.ok()) << first.error();
    const auto asked_once = fake.asked();
    // These edits change the caller's copy only; the second load still shows "Linux" and the
    // four-word command.
    first->distributionName = "changed by a caller";
    first->installCommand.clear();

    const auto second = cache.load();
    ASSERT_TRUE(second.ok()) << second.error();
    // One fetch and no new tool probes show that the second load came from the cache.
    EXPECT_EQ(fake.fetches(), 1);
    EXPECT_EQ(fake.asked(), asked_once);
    EXPECT_EQ(second->distributionName, "Linux");
    EXPECT_EQ(second->installCommand.size(), 4u);
}

TEST(SystemProfileCache, FailureIsNotKept) {
    ProfileSources fake("ID=ubuntu\n", {"pkexec", "apt-get", "dpkg"});
    fake.fail_fetches(2);
    SystemProfileCache cache(fake.sources());

    for (int call = 1; call <= 2; ++call) {
        const auto failed = cache.load();
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error(), "https://server/downloads/linux/manifest.json: status code 503");
        // Each failed load fetches again, so the failure was not kept.
        EXPECT_EQ(fake.fetches(), call);
    }
    // Detection waits for a manifest.
    EXPECT_TRUE(fake.asked().empty());

    // The next call after the failures does the whole work and keeps it.
    ASSERT_TRUE(cache.load().ok());
    ASSERT_TRUE(cache.load().ok());
    // The third load fetches and succeeds, and the fourth is served from the cache, so the count
    // stops at 3.
    EXPECT_EQ(fake.fetches(), 3);
}

TEST(SystemProfileCache, ConcurrentCallersFetchOnce) {
    ProfileSources fake("ID=ubuntu\nPRETTY_NAME=Ubuntu\n", {"pkexec", "apt-get", "dpkg"});
    SystemProfileCache cache(fake.sources());

    constexpr int kCallers = 8;
    // The first fetch goes on until every caller has set out, so the others
    // arrive while it is still running.
    std::atomic<int> started{0};
    // The hook spins until all 8 threads have counted themselves in, so the first fetch is still
    // running when the rest call load.
    fake.during_fetch([&started] {
        while (started < kCallers)
            std::this_thread::yield();
    });
    std::vector<std::string> names(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&cache, &names, &started, i] {
            ++started;
            const auto profile = cache.load();
            names[i] = profile.ok() ? profile->distributionName : profile.error();
        });
    }
    for (auto& caller : callers)
        caller.join();

    EXPECT_EQ(fake.fetches(), 1);
    EXPECT_EQ(names, std::vector<std::string>(kCallers, "Ubuntu"));
}

TEST(SystemProfileCache, ConcurrentCallersAfterFailureEachRetry) {
    ProfileSources fake("ID=ubuntu\n", {"pkexec", "apt-get", "dpkg"});
    // 1000 failures outnumber the callers, so every fetch fails, and each of the 4 callers must
    // fetch on its own.
    fake.fail_fetches(1000);
    SystemProfileCache cache(fake.sources());

    constexpr int kCallers = 4;
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&cache] { EXPECT_FALSE(cache.load().ok()); });
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(fake.fetches(), kCallers);
}

} // namespace

// What the machine offers is judged by the system's own folders: a package
// manager or pkexec planted in a user's PATH directory (~/.local/bin, ".")
// must not turn a per-user machine into a root install of the planted program.
TEST(DetectionSources, PathDoesNotDecideWhichToolsArePresent) {
    TempDir dir;
    for (const char* planted : {"pkexec", "dnf", "zypper", "pacman", "apt-get", "dpkg"})
        dir.script(std::string("bin/") + planted, "true");
    dir.script("bin/quil-drift-planted-tool", "true");
    test_support::ScopedEnv env;
    // The PATH holds the planted directory, an empty entry and "." before the system folders; none
    // of the three may count.
    env.set("PATH", (dir / "bin").string() + "::.:/usr/bin:/bin");
    const DetectionSources sources = DetectionSources::built_in();
    EXPECT_FALSE(sources.tool_available("quil-drift-planted-tool"));
    for (const char* tool : {"pkexec", "dnf", "zypper", "pacman", "apt-get", "dpkg"})
        EXPECT_EQ(sources.tool_available(tool), find_root_owned_tool(tool).has_value()) << tool;
    EXPECT_TRUE(sources.tool_available("sh")); // the system's own still counts
}
