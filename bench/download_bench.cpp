// Download benchmark: a large package from the loopback HTTPS test server
// through download_package, against `curl -o FILE URL && sha256sum FILE` on
// the same server in the same run. Prints both throughputs, their ratio and
// the engine's peak resident memory for each size; then, for each size, a
// download whose first transfer the server drops halfway, with the bytes
// the server sent per byte installed (1.00 when the rest is all that is
// asked for again) and the throughput including the second request (the
// pause before it is left out: it only measures the waiting).
//
//   download_bench [SIZE_MIB...]      (default: 64 1024)
#include "engine/download/download.h"
#include "support/https_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <numeric>
#include <openssl/evp.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The environment passed to posix_spawn, so the shell and curl inherit this process's variables,
// including the TMPDIR that main sets.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// One mebibyte: the unit of every reported size and rate, and the block size make_package writes.
constexpr std::uint64_t kMiB = 1024 * 1024;
// Each size is downloaded this many times by each tool, and the fastest round is reported.
constexpr int kRounds = 2;

// The outcome of one download run in a child process.
struct Run {
    double seconds = 0;
    // The waited-for child's ru_maxrss, which Linux reports in kibibytes.
    long peak_rss_kib = 0;
    // True only when the child exited normally with status 0; death by a signal counts as failure.
    bool ok = false;
};

// Lower-case hex, two characters per byte with the high nibble first, so the byte 0xa5 becomes
// "a5".
std::string hex(const unsigned char* bytes, unsigned int length) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
    }
    return text;
}

// Writes `size` pseudo-random bytes (incompressible, cheap to make) and
// returns their SHA-256.
std::string make_package(const std::filesystem::path& path, std::uint64_t size) {
    // The package lives under the server's root, whose subdirectories may not exist yet.
    std::filesystem::create_directories(path.parent_path());
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(),
                                                                   EVP_MD_CTX_free);
    EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
    // A one-MiB buffer of 64-bit words, refilled on every pass.
    std::vector<std::uint64_t> block(kMiB / sizeof(std::uint64_t));
    // A fixed seed, so the same size always yields the same bytes.
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    for (std::uint64_t written = 0; written < size;) {
        // Each word is the next state of a shift-and-xor generator.
        for (std::uint64_t& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        // The last block may be partial. For 2.5 MiB the passes write 1, 1 and 0.5 MiB, so only
        // `count` bytes are hashed and written, and the digest matches the file exactly.
        std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kMiB, size - written));
        EVP_DigestUpdate(digest.get(), block.data(), count);
        std::fwrite(block.data(), 1, count, out);
        written += count;
    }
    std::fclose(out);
    // EVP_MAX_MD_SIZE fits any digest; Final sets `length`, which is 32 for SHA-256.
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest.get(), bytes, &length);
    return hex(bytes, length);
}

// Runs the engine's download in a child process, so that its peak resident
// memory is its own and not that of earlier runs.
Run engine_download(const linux_setup::SystemProfile& profile,
                    const linux_setup::DownloadServer& server) {
    Run run;
    // The clock starts before the fork, so the time includes process start and exit, as curl's
    // includes the spawn.
    auto started = Clock::now();
    pid_t child = fork();
    if (child == 0) {
        // Four zero-length pauses, so the timed resume below contains no waiting.
        const linux_setup::DownloadRetry no_pauses{std::vector<std::chrono::milliseconds>(4)};
        auto package = linux_setup::download_package(
            profile, linux_setup::PackageFormat::Deb, [](linux_setup::Phase, double) {}, 0.78,
            server, {}, linux_setup::no_run_log(), no_pauses);
        if (!package) {
            std::fprintf(stderr, "engine download failed: %s\n", package.error().message.c_str());
            // _exit skips atexit handlers and the flushing of stdio buffers copied from the
            // parent, which would otherwise print the parent's unflushed output a second time.
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns this child's own usage, so ru_maxrss is its own peak and not the parent's.
    wait4(child, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    run.peak_rss_kib = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// `curl -o FILE URL && sha256sum FILE`, checked against the expected digest.
Run curl_download(const std::string& url, const std::filesystem::path& ca_file,
                  const std::filesystem::path& output, const std::string& digest) {
    // Runs curl, then pipes sha256sum into grep, anchored on the digest and the space after it.
    // The shell exits 0 only when the download succeeds and the file's digest matches. --cacert
    // trusts the test server's certificate authority, and --noproxy '*' keeps proxy variables out
    // of the path.
    std::string command = "curl -sS --noproxy '*' --cacert '" + ca_file.string() + "' -o '" +
                          output.string() + "' '" + url + "' && sha256sum '" + output.string() +
                          "' | grep -q '^" + digest + " '";
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    Run run;
    auto started = Clock::now();
    pid_t child = -1;
    // When the spawn fails, `ok` stays false and `seconds` stays 0.
    if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return run;
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    run.peak_rss_kib = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // The output is removed after every round, so the next round starts with no file.
    std::filesystem::remove(output);
    return run;
}

// For example, 64 MiB in 0.5 s gives 128 MiB/s.
double mib_per_second(std::uint64_t bytes, double seconds) {
    return static_cast<double>(bytes) / static_cast<double>(kMiB) / seconds;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::uint64_t> sizes_mib;
    // Each argument is a size in MiB.
    for (int i = 1; i < argc; ++i)
        sizes_mib.push_back(std::strtoull(argv[i], nullptr, 10));
    if (sizes_mib.empty())
        sizes_mib = {64, 1024};

    // One server serves both the timing phase and the resume phase.
    test_support::HttpsServer server;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "download-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string itself, which gives `pattern` the directory's real
    // name.
    if (!mkdtemp(pattern.data()))
        return 1;
    std::filesystem::path scratch = pattern;
    // The forked engine children inherit this, so their temporary files fall under `scratch`,
    // which remove_all deletes at the end.
    setenv("TMPDIR", (scratch / "work").c_str(), 1);

    std::printf("%10s %14s %14s %7s %16s\n", "size", "engine MiB/s", "curl MiB/s", "ratio",
                "engine peak RSS");
    std::vector<long> peaks;
    bool all_ok = true;
    for (std::uint64_t size_mib : sizes_mib) {
        std::uint64_t size = size_mib * kMiB;
        std::string file = "bench-" + std::to_string(size_mib) + ".deb";
        // The file is placed where the URL passed to curl below points.
        std::filesystem::path source = server.root() / "downloads/linux" / file;
        std::string digest = make_package(source, size);

        // A manifest that names only this package, with its name, size and digest.
        linux_setup::Manifest manifest{"1.0", {}};
        manifest.packages["deb"] = {file, size, digest};
        linux_setup::SystemProfile profile{manifest, {}, "Bench", linux_setup::PackageFormat::Deb};

        Run engine_best, curl_best;
        // Within each round the engine and curl run one after the other on the same file.
        for (int round = 0; round < kRounds; ++round) {
            Run engine = engine_download(profile, server.download_server());
            Run curl = curl_download(server.url("/downloads/linux/" + file), server.ca_file(),
                                     scratch / "curl.out", digest);
            // One failed run in any round makes the exit status 1, but the timings are still
            // printed.
            all_ok = all_ok && engine.ok && curl.ok;
            // Round 0 seeds the best run; a later round replaces it only when it is faster.
            if (round == 0 || engine.seconds < engine_best.seconds)
                engine_best = engine;
            if (round == 0 || curl.seconds < curl_best.seconds)
                curl_best = curl;
            // A slower later round can raise the reported peak, while a faster one replaces the
            // peak with its own. A 30 MiB peak that is fastest, followed by 32 MiB, reports 32; a
            // 30 MiB peak followed by a faster 28 MiB reports 28.
            engine_best.peak_rss_kib = std::max(engine_best.peak_rss_kib, engine.peak_rss_kib);
        }
        // Each package is removed after its rounds, so only one benchmark package is on disk at a
        // time.
        std::filesystem::remove(source);

        double engine_rate = mib_per_second(size, engine_best.seconds);
        double curl_rate = mib_per_second(size, curl_best.seconds);
        // A ratio above 1 means the engine was faster than curl.
        std::printf("%7llu MiB %14.1f %14.1f %7.2f %12.1f MiB\n",
                    static_cast<unsigned long long>(size_mib), engine_rate, curl_rate,
                    engine_rate / curl_rate,
                    static_cast<double>(engine_best.peak_rss_kib) / 1024.0);
        peaks.push_back(engine_best.peak_rss_kib);
    }
    // The spread is the highest peak minus the lowest; 20.0 and 20.5 MiB print 0.50 MiB.
    if (peaks.size() > 1) {
        auto [low, high] = std::minmax_element(peaks.begin(), peaks.end());
        std::printf("engine peak RSS spread across sizes: %.2f MiB\n",
                    static_cast<double>(*high - *low) / 1024.0);
    }

    std::printf("\n%10s %22s %14s %16s\n", "resume", "served / installed", "engine MiB/s",
                "engine peak RSS");
    for (std::uint64_t size_mib : sizes_mib) {
        std::uint64_t size = size_mib * kMiB;
        // A name of its own, so the requests counted below are only this phase's requests.
        std::string file = "resume-" + std::to_string(size_mib) + ".deb";
        std::string path = "/downloads/linux/" + file;
        std::string digest = make_package(server.root() / "downloads/linux" / file, size);
        linux_setup::Manifest manifest{"1.0", {}};
        manifest.packages["deb"] = {file, size, digest};
        linux_setup::SystemProfile profile{manifest, {}, "Bench", linux_setup::PackageFormat::Deb};
        // Halfway through, off the block boundaries.
        server.inject(
            path, test_support::HttpFault::dropped_after(size / 2 + 4321).dropping_only_on({1}));

        // The first request is cut after size / 2 + 4321 bytes, which is 33558753 bytes for 64
        // MiB.
        Run engine = engine_download(profile, server.download_server());
        const std::vector<test_support::ServedRequest> served = server.requests(path, 2);
        // For 64 MiB, 33558753 bytes cut off plus the remaining 33550111 bytes requested again
        // equal the size, giving 1.0000; downloading the whole file again would give about 1.50.
        const std::uint64_t sent = std::accumulate(
            served.begin(), served.end(), std::uint64_t{0},
            [](std::uint64_t sum, const test_support::ServedRequest& r) { return sum + r.sent; });
        // The phase fails unless the engine succeeds and the server records exactly two requests.
        all_ok = all_ok && engine.ok && served.size() == 2;
        std::printf("%7llu MiB %22.4f %14.1f %12.1f MiB\n",
                    static_cast<unsigned long long>(size_mib),
                    static_cast<double>(sent) / static_cast<double>(size),
                    mib_per_second(size, engine.seconds),
                    static_cast<double>(engine.peak_rss_kib) / 1024.0);
        std::filesystem::remove(server.root() / "downloads/linux" / file);
    }
    std::error_code ignored;
    // The error_code form keeps a failed cleanup from throwing.
    std::filesystem::remove_all(scratch, ignored);
    if (!all_ok)
        std::fprintf(stderr, "some downloads failed\n");
    return all_ok ? 0 : 1;
}
