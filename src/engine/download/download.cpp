// Gets the package into the work directory from the first source that can
// deliver it, asking for the rest after a transfer breaks off: the networks
// people install a VPN client on drop, reset and filter connections. The
// manifest names the package's size and digest, so the bytes may come from
// any source and any number of requests and are still checked as one file.
#include "engine/download/download.h"

#include "base/os_io.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "engine/download/package_file.h"
#include "engine/download/work_directory.h"
#include "engine/http/content_length.h"
#include "engine/http/http_client.h"
#include "engine/manifest/manifest.h"
#include "product.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <utility>
#include <vector>

namespace linux_setup {

DownloadedPackage::DownloadedPackage(std::filesystem::path work_directory,
                                     std::filesystem::path package_path, std::string sha256,
                                     std::uint64_t size)
    : workDirectory_(std::move(work_directory)), packagePath_(std::move(package_path)),
      sha256_(std::move(sha256)), size_(size) {}

DownloadedPackage::DownloadedPackage(DownloadedPackage&& other) noexcept
    : workDirectory_(std::exchange(other.workDirectory_, {})),
      packagePath_(std::exchange(other.packagePath_, {})),
      sha256_(std::exchange(other.sha256_, {})), size_(std::exchange(other.size_, 0)) {}

DownloadedPackage& DownloadedPackage::operator=(DownloadedPackage&& other) noexcept {
    if (this != &other) {
        if (!workDirectory_.empty())
            remove_work_directory(workDirectory_);
        workDirectory_ = std::exchange(other.workDirectory_, {});
        packagePath_ = std::exchange(other.packagePath_, {});
        sha256_ = std::exchange(other.sha256_, {});
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

DownloadedPackage::~DownloadedPackage() {
    if (!workDirectory_.empty())
        remove_work_directory(workDirectory_);
}

void DownloadedPackage::leave_on_disk() noexcept {
    workDirectory_.clear();
}

std::filesystem::path work_directory_path() {
    return system_temp_directory() / (product::kWorkDirectoryPrefix + std::to_string(::getpid()));
}

namespace {

// Removes the work directory when a download fails after creating it.
class CleanupOnFailure {
public:
    explicit CleanupOnFailure(std::filesystem::path path) : path_(std::move(path)) {}
    CleanupOnFailure(const CleanupOnFailure&) = delete;
    CleanupOnFailure& operator=(const CleanupOnFailure&) = delete;
    ~CleanupOnFailure() {
        if (armed_)
            remove_work_directory(path_);
    }
    void disarm() { armed_ = false; }

private:
    std::filesystem::path path_;
    bool armed_ = true;
};

// The download server first, then the manifest's mirrors. Only a signed
// manifest's mirrors are used: an unsigned manifest is trusted as the
// download server's TLS delivers it, and that vouches for no other host.
std::vector<std::string> package_urls(const DownloadServer& server, const Manifest& manifest,
                                      const std::string& file) {
    std::vector<std::string> urls{server.package_url(file)};
    if (server.manifest_signed())
        for (const std::string& mirror : manifest.mirrors)
            urls.push_back(mirror_package_url(mirror, file));
    return urls;
}

// What a request for the rest must name: the source's version of the file
// as its first full response described it.
struct SourceVersion {
    std::string validator; // for If-Range; empty: the source named none
    std::uint64_t total = 0;
};

// A strong ETag, or else Last-Modified; If-Range takes no weak ETag.
std::string validator_of(const ResponseHead& head) {
    if (head.etag && !head.etag->starts_with("W/"))
        return *head.etag;
    return head.last_modified.value_or("");
}

enum class Ending {
    Complete,     // the body arrived whole
    Broken,       // the transfer broke off: worth asking for the rest
    Unavailable,  // no answer, 404 or 5xx before this source delivered anything
    Inconsistent, // the answer to a request for the rest does not fit the part
    Failed,       // a refused payload, a local error or another HTTP failure
    Cancelled,
};

struct Attempt {
    Ending ending = Ending::Complete;
    InstallFailure failure = InstallFailure::network("");
};

std::string ending_text(const Attempt& attempt, bool restarted) {
    switch (attempt.ending) {
    case Ending::Complete:
        return restarted ? "complete (the server sent the whole file again)" : "complete";
    case Ending::Inconsistent:
        return "the answer does not fit what is on disk";
    case Ending::Cancelled:
        return "stopped";
    default:
        return attempt.failure.message;
    }
}

bool pause_unless_stopped(std::chrono::milliseconds pause, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, pause, [] { return false; });
    return !stop.stop_requested();
}

// One GET of the package from `url`: all of it, or with `file` holding part
// of it, the rest from there.
Attempt request_package(const DownloadServer& server, const std::string& url,
                        SourceVersion& version, std::uint64_t manifest_size, PackageFile& file,
                        const std::stop_token& stop, DownloadAttemptFacts& facts) {
    const std::uint64_t from = file.received();
    const bool resuming = from > 0;
    std::vector<std::string> headers;
    if (resuming) {
        headers.push_back("Range: bytes=" + std::to_string(from) + "-");
        if (!version.validator.empty())
            headers.push_back("If-Range: " + version.validator);
        facts.range_from = from;
    }
    facts.url = url;

    bool inconsistent = false;
    bool restarted = false;
    auto on_head = [&](const ResponseHead& head) {
        facts.status = head.status;
        if (head.status == 206) {
            const auto range =
                head.content_range ? parse_content_range(*head.content_range) : std::nullopt;
            const bool other_version =
                head.etag && version.validator.starts_with('"') && *head.etag != version.validator;
            inconsistent = !resuming || !range || range->first != from ||
                           range->total != version.total || other_version;
            return !inconsistent;
        }
        // The whole file: the first response of this source, or one that
        // will not resume, and the file starts again from zero.
        if (resuming) {
            if (!file.restart())
                return false;
            restarted = true;
        }
        const auto length =
            head.content_length ? parse_content_length(*head.content_length) : std::nullopt;
        version = {validator_of(head), length.value_or(manifest_size)};
        file.set_total(version.total);
        return true;
    };
    auto on_body = [&](std::span<const unsigned char> piece) {
        facts.bytes += piece.size();
        return file.add(piece);
    };

    auto received = http_get(server, url, headers, on_head, on_body, stop);
    Attempt attempt;
    if (received) {
        attempt.ending = Ending::Complete;
    } else if (const HttpFailure& failure = received.error(); failure.cancelled) {
        attempt.ending = Ending::Cancelled;
    } else if (failure.stopped_by_handler) {
        attempt.ending = inconsistent ? Ending::Inconsistent : Ending::Failed;
        attempt.failure = file.failure();
    } else if (!file.flush()) {
        // What arrived before the break could not be kept.
        attempt = {Ending::Failed, file.failure()};
    } else {
        attempt.failure = InstallFailure::network(failure.message);
        const bool server_errors = failure.status == 404 || failure.status >= 500;
        if (resuming && failure.status == 416)
            attempt.ending = Ending::Inconsistent;
        else if (resuming || (failure.responded && failure.status == 0))
            attempt.ending = Ending::Broken;
        else if (!failure.responded || server_errors)
            attempt.ending = Ending::Unavailable;
        else
            attempt.ending = Ending::Failed;
    }
    if (!received && received.error().last_status != 0)
        facts.status = received.error().last_status;
    facts.ending = ending_text(attempt, restarted);
    return attempt;
}

// A part an earlier download kept is used when it belongs to this very
// entry and source; otherwise its file goes.
std::optional<std::size_t> resume_kept_part(const std::optional<ResumePoint>& kept,
                                            const PackageEntry& entry,
                                            const std::filesystem::path& work_directory,
                                            const std::vector<std::string>& urls, int directory,
                                            PackageFile& file, SourceVersion& version) {
    if (!kept)
        return std::nullopt;
    const auto source = std::find(urls.begin(), urls.end(), kept->url);
    if (kept->directory == work_directory && kept->file == entry.file &&
        base::equal_ignoring_ascii_case(kept->sha256, *entry.sha256) && kept->size == entry.size &&
        source != urls.end() && file.reopen(kept->bytes)) {
        version = {kept->validator, kept->total};
        file.set_total(kept->total);
        return static_cast<std::size_t>(source - urls.begin());
    }
    if (kept->directory != work_directory)
        remove_work_directory(kept->directory);
    else if (kept->file != entry.file)
        ::unlinkat(directory, kept->file.c_str(), 0);
    return std::nullopt;
}

} // namespace

base::Result<DownloadedPackage, InstallFailure>
download_package(const SystemProfile& profile, PackageFormat format,
                 const ProgressReporter& emit_progress, double span, const DownloadServer& server,
                 std::stop_token stop, RunLog& log, const DownloadRetry& retry) {
    std::optional<ResumePoint> kept = retry.partial ? retry.partial->take() : std::nullopt;
    if (stop.stop_requested()) {
        if (kept)
            remove_work_directory(kept->directory);
        return base::fail(InstallFailure::cancelled());
    }
    auto selected = select_package(profile.manifest, format);
    if (!selected) {
        if (kept)
            remove_work_directory(kept->directory);
        return base::fail(InstallFailure::payload(selected.error()));
    }
    const PackageEntry& entry = selected.value();
    emit_progress(Phase::Downloading, 0.0);

    DownloadFacts facts;
    facts.file = entry.file;
    facts.url = server.package_url(entry.file);
    facts.manifest_size = entry.size;
    facts.expected_sha256 = *entry.sha256;
    const auto started = std::chrono::steady_clock::now();
    const PackageFile* counted = nullptr;
    auto logged = [&](base::Result<DownloadedPackage, InstallFailure> result) {
        facts.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        facts.received_bytes = counted != nullptr ? counted->received() : 0;
        if (!result)
            facts.failure = result.error();
        log.package_downloaded(facts);
        return result;
    };

    std::filesystem::path work_directory = work_directory_path();
    auto directory = open_work_directory(work_directory);
    if (!directory) {
        if (kept)
            remove_work_directory(kept->directory);
        return logged(base::fail(InstallFailure::network(directory.error())));
    }
    CleanupOnFailure cleanup(work_directory);

    const std::vector<std::string> urls = package_urls(server, profile.manifest, entry.file);
    // Only a signed manifest's size is held up against a short body; one
    // longer than the manifest says is stopped in every build.
    const std::optional<std::uint64_t> exact_size =
        server.manifest_signed() ? std::optional(entry.size) : std::nullopt;
    PackageFile file(directory->get(), entry.file, entry.size, emit_progress, span);
    counted = &file;
    SourceVersion version;
    std::size_t source = 0;
    if (auto resumed =
            resume_kept_part(kept, entry, work_directory, urls, directory->get(), file, version))
        source = *resumed;
    else if (!file.create())
        return logged(base::fail(file.failure()));

    // Moves on to the next source with an empty file; false when there is none.
    std::size_t requests = 0; // to the current source
    bool started_again = false;
    auto next_source = [&]() {
        if (source + 1 >= urls.size())
            return false;
        ++source;
        requests = 0;
        started_again = false;
        version = {};
        return file.create();
    };
    std::optional<InstallFailure> last_break;
    for (;;) {
        ++requests;
        DownloadAttemptFacts attempt_facts;
        const Attempt attempt =
            request_package(server, urls[source], version, entry.size, file, stop, attempt_facts);
        facts.attempts.push_back(std::move(attempt_facts));
        InstallFailure failure = attempt.failure;
        switch (attempt.ending) {
        case Ending::Complete: {
            auto digest = file.finish(exact_size);
            if (digest) {
                facts.actual_sha256 = digest.value();
                if (base::equal_ignoring_ascii_case(digest.value(), *entry.sha256)) {
                    facts.url = urls[source];
                    emit_progress(Phase::Verifying, span);
                    cleanup.disarm();
                    return logged(DownloadedPackage(work_directory, work_directory / entry.file,
                                                    digest.value(), file.received()));
                }
                failure = InstallFailure::payload("checksum mismatch");
                facts.attempts.back().ending = "checksum mismatch";
            } else {
                failure = digest.error();
                facts.attempts.back().ending = failure.message;
            }
            // A source that serves the wrong bytes gives way to the next.
            if (failure.kind == FailureKind::Payload && next_source())
                continue;
            return logged(base::fail(std::move(failure)));
        }
        case Ending::Cancelled:
            return logged(base::fail(InstallFailure::cancelled()));
        case Ending::Failed:
            if (failure.kind == FailureKind::Payload && next_source())
                continue;
            return logged(base::fail(std::move(failure)));
        case Ending::Unavailable:
            if (next_source())
                continue;
            return logged(base::fail(std::move(failure)));
        case Ending::Inconsistent:
            // Once from zero; a source that still does not fit has failed
            // as its first break made it fail.
            if (started_again)
                return logged(base::fail(last_break.value_or(std::move(failure))));
            started_again = true;
            if (!file.restart())
                return logged(base::fail(file.failure()));
            version = {};
            continue;
        case Ending::Broken:
            last_break = failure;
            if (requests > retry.pauses.size()) {
                if (retry.partial && file.received() > 0) {
                    retry.partial->keep({work_directory, entry.file, *entry.sha256, entry.size,
                                         urls[source], version.validator, version.total,
                                         file.received()});
                    cleanup.disarm();
                }
                return logged(base::fail(std::move(failure)));
            }
            if (!pause_unless_stopped(retry.pauses[requests - 1], stop))
                return logged(base::fail(InstallFailure::cancelled()));
            continue;
        }
    }
}

} // namespace linux_setup
