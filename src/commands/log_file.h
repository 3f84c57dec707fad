#pragma once

#include "base/unique_fd.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace setup {

// How much of the past the log keeps: the current file grows until a run
// starts with it at kLogRotateBytes or more, then becomes the one old file
// (replacing the previous old one). With kRunLogLimitBytes as the most one
// run may add, the two together stay near 1 MiB.
inline constexpr std::uint64_t kLogRotateBytes = 512 * 1024;
inline constexpr std::uint64_t kRunLogLimitBytes = 256 * 1024;
inline constexpr const char* kLogFileName = "setup.log";
inline constexpr const char* kOldLogFileName = "setup.log.1";

// One run's end of the log file: appends whole pieces of text and never
// fails. When the file cannot be opened or written, the text is dropped;
// the log is there to help, never to stand in the installation's way.
class LogFile {
public:
    // Opens `directory`/setup.log for appending, creating the directory
    // (mode 0700, and its missing parents likewise) and the file (mode 0600)
    // when missing. Neither is followed when it is a symbolic link. A relative
    // `directory` gives no log.
    static LogFile open(const std::filesystem::path& directory);

    LogFile() = default;

    bool writable() const { return file_.valid(); }

    // Appends `text`. Past kRunLogLimitBytes a last note says the rest was
    // left out, and nothing more is written.
    void append(std::string_view text);

private:
    explicit LogFile(base::UniqueFd file) : file_(std::move(file)) {}

    base::UniqueFd file_;
    std::uint64_t written_ = 0;
};

} // namespace setup
