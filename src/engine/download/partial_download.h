#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace linux_setup {

// Where a package download that the network broke off stands: what is on
// disk and what a request for the rest must name.
struct ResumePoint {
    std::filesystem::path directory; // the work directory holding the part
    // The manifest entry the part belongs to; any other entry starts afresh.
    std::string file;
    std::string sha256;
    std::uint64_t size = 0;
    // The source the part came from, and its version of the file.
    std::string url;
    std::string validator; // the If-Range value (ETag or Last-Modified); empty: none
    std::uint64_t total = 0;
    std::uint64_t bytes = 0; // in the work directory's file
};

// The part of a package that the last download in this process left behind
// when the network failed it, so that a retry goes on from there instead of
// from byte zero. One of these belongs to the program's setup state; a
// download without one removes its part on every failure. Whatever is kept
// goes with this object: its end removes the work directory, so no part
// outlives the process.
class PartialDownload {
public:
    PartialDownload() = default;
    PartialDownload(const PartialDownload&) = delete;
    PartialDownload& operator=(const PartialDownload&) = delete;
    ~PartialDownload();

    // Hands the kept point over to a new download, leaving none here.
    std::optional<ResumePoint> take();
    void keep(ResumePoint point);

    // Bytes already downloaded of the package named `file` with `sha256`.
    std::uint64_t bytes_for(const std::string& file, const std::string& sha256) const;

private:
    mutable std::mutex mutex_;
    std::optional<ResumePoint> point_;
};

} // namespace linux_setup
