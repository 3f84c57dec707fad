/*
 * Holds at most one ResumePoint behind a mutex, so other threads can take, keep or query it. On
 * destruction, the directory of a point still kept is removed. A taken point's directory belongs
 * to whoever took it.
 */
#include "engine/download/partial_download.h"

#include "base/text.h"
#include "engine/download/work_directory.h"

#include <utility>

namespace linux_setup {

PartialDownload::~PartialDownload() {
    std::lock_guard lock(mutex_);
    if (point_)
        remove_work_directory(point_->directory);
}

std::optional<ResumePoint> PartialDownload::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(point_, std::nullopt);
}

void PartialDownload::keep(ResumePoint point) {
    std::lock_guard lock(mutex_);
    point_ = std::move(point);
}

std::uint64_t PartialDownload::bytes_for(const std::string& file, const std::string& sha256) const {
    std::lock_guard lock(mutex_);
    // The file name must match exactly, but the hex digest may differ in case.
    if (!point_ || point_->file != file || !base::equal_ignoring_ascii_case(point_->sha256, sha256))
        return 0;
    return point_->bytes;
}

} // namespace linux_setup
