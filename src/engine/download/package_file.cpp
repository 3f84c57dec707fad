/*
 * Receives a package body into a file inside an already open directory and computes its SHA-256
 * digest along the way. create() or reopen() opens the file first. add() then copies pieces into a
 * 64 KiB buffer, and write_block() hashes, writes and reports each full buffer. flush() and
 * finish() push out a partly filled last block, and finish() closes the file and returns the hex
 * digest. Errors go through failed(), which stores them and returns false, so callers can return
 * its result directly.
 */
#include "engine/download/package_file.h"

#include "base/os_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace linux_setup {
namespace {

constexpr std::size_t kBlockBytes = 65536;
constexpr const char* kLargerThanManifest = "package is larger than the manifest says";
constexpr const char* kSmallerThanManifest = "package is smaller than the manifest says";
constexpr const char* kNoDigest = "SHA-256 digest is unavailable";

} // namespace

PackageFile::PackageFile(int directory, std::string name, std::uint64_t size_limit,
                         const ProgressReporter& emit_progress, double span)
    : directory_(directory), name_(std::move(name)), size_limit_(size_limit),
      emit_progress_(emit_progress), span_(span) {}

bool PackageFile::create() {
    // Never through a symbolic link: the file is installed as root later.
    file_.reset(::openat(directory_, name_.c_str(),
                         O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file_)
        return failed(base::system_error_text(errno));
    buffer_.assign(kBlockBytes, 0);
    return start_from_zero();
}

// Replacing the digest drops every byte fed to it before, so this may only follow an emptied file.
// If OpenSSL cannot set up a new digest, the body could not be verified, so this fails.
bool PackageFile::start_from_zero() {
    digest_ = Sha256();
    if (!digest_.valid())
        return failed(kNoDigest);
    arrived_ = received_ = 0;
    filled_ = 0;
    return true;
}

// On any refusal the opened descriptor is closed on return, file_ is left as it was, and failure_
// is not set.
bool PackageFile::reopen(std::uint64_t bytes) {
    base::UniqueFd file(::openat(directory_, name_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    // Another user's file, a file of a different length, or one past the manifest's size is not
    // resumed.
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid() || static_cast<std::uint64_t>(status.st_size) != bytes ||
        bytes > size_limit_ || !digest_.valid())
        return false;
    // What is on disk is what gets hashed: whatever happened to the file
    // between the two downloads, the digest describes these very bytes.
    buffer_.assign(kBlockBytes, 0);
    std::uint64_t hashed = 0;
    while (hashed < bytes) {
        ssize_t count = base::retry_on_eintr(
            [&] { return ::read(file.get(), buffer_.data(), buffer_.size()); });
        // A read of 0 means the file ended before `bytes`, which happens if it shrank after fstat.
        if (count <= 0)
            return false;
        digest_.update({buffer_.data(), static_cast<std::size_t>(count)});
        hashed += static_cast<std::uint64_t>(count);
    }
    // A file that grew after fstat can make the last read overshoot `bytes`, and it is refused
    // too.
    if (hashed != bytes)
        return false;
    file_ = std::move(file);
    // Nothing is left in the buffer, so what arrived equals what is on disk.
    arrived_ = received_ = bytes;
    return true;
}

bool PackageFile::restart() {
    // Without the seek, the next write would land at the old end and leave a hole of zeros before
    // it.
    if (::ftruncate(file_.get(), 0) != 0 || ::lseek(file_.get(), 0, SEEK_SET) != 0)
        return failed(base::system_error_text(errno));
    return start_from_zero();
}

void PackageFile::set_total(std::uint64_t total) {
    // Keeps write_block's division away from zero.
    total_ = std::max<std::uint64_t>(total, 1);
}

bool PackageFile::add(std::span<const unsigned char> piece) {
    // The manifest's size is the vendor's word: a body that runs past it is
    // stopped at once, before the extra bytes reach the disk.
    if (piece.size() > size_limit_ - arrived_)
        return failed(InstallFailure::payload(kLargerThanManifest));
    arrived_ += piece.size();
    while (!piece.empty()) {
        // With 60000 bytes held and a 10000-byte piece, 5536 bytes fill the block and are written,
        // and the other 4464 bytes go in on the next pass.
        std::size_t take = std::min(piece.size(), buffer_.size() - filled_);
        std::memcpy(buffer_.data() + filled_, piece.data(), take);
        filled_ += take;
        piece = piece.subspan(take);
        if (filled_ == buffer_.size() && !write_block())
            return false;
    }
    return true;
}

bool PackageFile::flush() {
    return filled_ == 0 || write_block();
}

base::Result<std::string, InstallFailure>
PackageFile::finish(std::optional<std::uint64_t> exact_size) {
    if (!flush())
        return base::fail(failure_);
    if (::fchmod(file_.get(), 0644) != 0)
        return base::fail(InstallFailure::network(base::system_error_text(errno)));
    // release() hands the descriptor over, so UniqueFd will not close it a second time.
    if (::close(file_.release()) != 0)
        return base::fail(InstallFailure::network(base::system_error_text(errno)));
    if (exact_size && received_ < *exact_size)
        return base::fail(InstallFailure::payload(kSmallerThanManifest));
    std::string hex = digest_.finish_hex();
    if (hex.empty())
        return base::fail(InstallFailure::network(kNoDigest));
    return hex;
}

bool PackageFile::write_block() {
    std::span<const unsigned char> block(buffer_.data(), filled_);
    digest_.update(block);
    auto written =
        base::write_all(file_.get(), {reinterpret_cast<const char*>(block.data()), block.size()});
    if (!written)
        return failed(written.error());
    received_ += filled_;
    filled_ = 0;
    // With 32768 of 65536 received and a span of 0.5, the share is 0.5 and 0.25 is shown. The max
    // keeps the shown value from dropping after a restart.
    double share = std::min(static_cast<double>(received_) / static_cast<double>(total_), 1.0);
    shown_ = std::max(shown_, share * span_);
    emit_progress_(Phase::Downloading, shown_);
    return true;
}

bool PackageFile::failed(std::string text) {
    return failed(InstallFailure::network(std::move(text)));
}

bool PackageFile::failed(InstallFailure failure) {
    failure_ = std::move(failure);
    return false;
}

} // namespace linux_setup
