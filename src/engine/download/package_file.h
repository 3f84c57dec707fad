#pragma once

#include "base/result.h"
#include "base/unique_fd.h"
#include "engine/download/sha256.h"
#include "engine/install_failure.h"
#include "engine/progress.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace linux_setup {

// The package file being received in the work directory. Bytes gather in
// one 64 KiB block; each full block feeds the digest, is written and
// reported as progress. The digest always covers the file from its first
// byte: a transfer that goes on after a break appends to the same digest,
// and one that starts again from zero starts a new one. The progress shown
// never moves backwards, so a restart holds it until the new transfer
// passes it.
class PackageFile {
public:
    // `size_limit`: the manifest's size, which no body may run past.
    PackageFile(int directory, std::string name, std::uint64_t size_limit,
                const ProgressReporter& emit_progress, double span);

    const InstallFailure& failure() const { return failure_; }
    // Bytes hashed and written: the length of the file on disk.
    std::uint64_t received() const { return received_; }

    // Creates the file empty, replacing one of that name.
    bool create();
    // Opens a part an earlier download left, and hashes it. False (with
    // nothing open) unless it is a plain file of this user of exactly
    // `bytes`.
    bool reopen(std::uint64_t bytes);
    // Empties the file and the digest: the transfer starts again from zero.
    bool restart();

    // What progress is counted against (raised to 1).
    void set_total(std::uint64_t total);
    bool add(std::span<const unsigned char> piece);
    // Hashes and writes what the block holds, so that everything that
    // arrived is on disk.
    bool flush();

    // The body is complete: writes the rest, closes the file with mode 0644
    // and, with `exact_size`, refuses a file shorter than it. Returns the
    // digest as lower-case hex.
    base::Result<std::string, InstallFailure> finish(std::optional<std::uint64_t> exact_size);

private:
    // A fresh digest and nothing received yet, for a file that is empty.
    bool start_from_zero();
    bool write_block();
    bool failed(std::string text);
    bool failed(InstallFailure failure);

    int directory_;
    std::string name_;
    std::uint64_t size_limit_;
    const ProgressReporter& emit_progress_;
    double span_;

    std::uint64_t total_ = 1;
    std::uint64_t arrived_ = 0;  // handed to add()
    std::uint64_t received_ = 0; // hashed and written
    double shown_ = 0;           // the highest fraction reported
    base::UniqueFd file_;
    Sha256 digest_;
    std::vector<unsigned char> buffer_;
    std::size_t filled_ = 0;
    InstallFailure failure_ = InstallFailure::network("");
};

} // namespace linux_setup
