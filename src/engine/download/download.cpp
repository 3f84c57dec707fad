// Streams the package into the work directory through one reused 64 KiB
// block, hashing each block before it is written, so that a package of any
// size costs the same small amount of memory.
#include "engine/download/download.h"

#include "base/os_io.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "engine/download/sha256.h"
#include "engine/download/work_directory.h"
#include "engine/http/content_length.h"
#include "engine/http/http_client.h"
#include "engine/manifest/manifest.h"
#include "product.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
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

constexpr std::size_t kBlockBytes = 65536;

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

constexpr const char* kLargerThanManifest = "package is larger than the manifest says";
constexpr const char* kSmallerThanManifest = "package is smaller than the manifest says";

// The package file being received: fills the block, and for each full block
// feeds the digest, writes the file and reports progress. With `exact_size`
// (a signed manifest, whose sizes are the vendor's word) a body that grows
// past it is stopped at once, before the extra bytes reach the disk.
class PackageWriter {
public:
    PackageWriter(int directory, std::string file_name, std::uint64_t manifest_size,
                  std::optional<std::uint64_t> exact_size, const ProgressReporter& emit_progress,
                  double span)
        : directory_(directory), file_name_(std::move(file_name)), manifest_size_(manifest_size),
          exact_size_(exact_size), emit_progress_(emit_progress), span_(span) {}

    const InstallFailure& failure() const { return failure_; }
    std::uint64_t received() const { return received_; }

    // The response has begun: settle the total and create the file.
    bool start(const std::optional<std::string>& content_length) {
        std::optional<std::uint64_t> announced;
        if (content_length)
            announced = parse_content_length(*content_length);
        total_ = std::max<std::uint64_t>(announced.value_or(manifest_size_), 1);

        // Never through a symbolic link: the file is installed as root later.
        file_.reset(::openat(directory_, file_name_.c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file_)
            return failed(base::system_error_text(errno));
        buffer_.assign(kBlockBytes, 0);
        if (!digest_.valid())
            return failed("SHA-256 digest is unavailable");
        return true;
    }

    bool add(std::span<const unsigned char> piece) {
        if (exact_size_ && piece.size() > *exact_size_ - arrived_)
            return failed(InstallFailure::payload(kLargerThanManifest));
        arrived_ += piece.size();
        while (!piece.empty()) {
            std::size_t take = std::min(piece.size(), buffer_.size() - filled_);
            std::memcpy(buffer_.data() + filled_, piece.data(), take);
            filled_ += take;
            piece = piece.subspan(take);
            if (filled_ == buffer_.size() && !write_block())
                return false;
        }
        return true;
    }

    // The body is complete: write the last block, then close the file with
    // mode 0644. Returns the digest as lower-case hex.
    base::Result<std::string, InstallFailure> finish() {
        if (filled_ > 0 && !write_block())
            return base::fail(failure_);
        if (::fchmod(file_.get(), 0644) != 0)
            return base::fail(InstallFailure::network(base::system_error_text(errno)));
        if (::close(file_.release()) != 0)
            return base::fail(InstallFailure::network(base::system_error_text(errno)));
        if (exact_size_ && received_ < *exact_size_)
            return base::fail(InstallFailure::payload(kSmallerThanManifest));
        std::string hex = digest_.finish_hex();
        if (hex.empty())
            return base::fail(InstallFailure::network("SHA-256 digest is unavailable"));
        return hex;
    }

private:
    bool write_block() {
        std::span<const unsigned char> block(buffer_.data(), filled_);
        digest_.update(block);
        auto written = base::write_all(file_.get(),
                                       {reinterpret_cast<const char*>(block.data()), block.size()});
        if (!written)
            return failed(written.error());
        received_ += filled_;
        filled_ = 0;
        double share = std::min(static_cast<double>(received_) / static_cast<double>(total_), 1.0);
        emit_progress_(Phase::Downloading, share * span_);
        return true;
    }

    bool failed(std::string text) { return failed(InstallFailure::network(std::move(text))); }
    bool failed(InstallFailure failure) {
        failure_ = std::move(failure);
        return false;
    }

    int directory_;
    std::string file_name_;
    std::uint64_t manifest_size_;
    std::optional<std::uint64_t> exact_size_;
    const ProgressReporter& emit_progress_;
    double span_;

    std::uint64_t total_ = 1;
    std::uint64_t arrived_ = 0;  // handed to add()
    std::uint64_t received_ = 0; // hashed and written
    base::UniqueFd file_;
    Sha256 digest_;
    std::vector<unsigned char> buffer_;
    std::size_t filled_ = 0;
    InstallFailure failure_ = InstallFailure::network("");
};

} // namespace

base::Result<DownloadedPackage, InstallFailure>
download_package(const SystemProfile& profile, PackageFormat format,
                 const ProgressReporter& emit_progress, double span, const DownloadServer& server,
                 std::stop_token stop, RunLog& log) {
    if (stop.stop_requested())
        return base::fail(InstallFailure::cancelled());
    auto selected = select_package(profile.manifest, format);
    if (!selected)
        return base::fail(InstallFailure::payload(selected.error()));
    const PackageEntry& entry = selected.value();
    emit_progress(Phase::Downloading, 0.0);

    DownloadFacts facts;
    facts.file = entry.file;
    facts.url = server.package_url(entry.file);
    facts.manifest_size = entry.size;
    facts.expected_sha256 = *entry.sha256;
    const auto started = std::chrono::steady_clock::now();
    const PackageWriter* counted = nullptr;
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
    if (!directory)
        return logged(base::fail(InstallFailure::network(directory.error())));
    CleanupOnFailure cleanup(work_directory);

    // Only a signed manifest's size is worth holding the body to: an
    // unsigned one comes from the same place as the body itself.
    const std::optional<std::uint64_t> exact_size =
        server.manifest_signed() ? std::optional(entry.size) : std::nullopt;
    PackageWriter writer(directory->get(), entry.file, entry.size, exact_size, emit_progress, span);
    counted = &writer;
    auto received = http_get(
        server, facts.url,
        [&writer](const std::optional<std::string>& length) { return writer.start(length); },
        [&writer](std::span<const unsigned char> piece) { return writer.add(piece); }, stop);
    if (!received) {
        const HttpFailure& failure = received.error();
        if (failure.cancelled)
            return logged(base::fail(InstallFailure::cancelled()));
        if (failure.stopped_by_handler)
            return logged(base::fail(writer.failure()));
        return logged(base::fail(InstallFailure::network(failure.message)));
    }
    auto digest = writer.finish();
    if (!digest)
        return logged(base::fail(digest.error()));
    facts.actual_sha256 = digest.value();
    if (!base::equal_ignoring_ascii_case(digest.value(), *entry.sha256))
        return logged(base::fail(InstallFailure::payload("checksum mismatch")));

    emit_progress(Phase::Verifying, span);
    cleanup.disarm();
    return logged(DownloadedPackage(work_directory, work_directory / entry.file, digest.value(),
                                    writer.received()));
}

} // namespace linux_setup
