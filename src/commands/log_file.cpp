#include "commands/log_file.h"

#include "base/os_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace setup {
namespace {

namespace fs = std::filesystem;
using base::UniqueFd;

// Creates the missing directories of `directory`, from the top down, each
// private to the user as the base directory rules ask for. Existing ones
// keep the mode their owner gave them.
void create_private_directories(const fs::path& directory) {
    fs::path partial;
    for (const fs::path& component : directory) {
        partial /= component;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return;
    }
}

// The open log directory itself, never a symbolic link put in its place.
UniqueFd open_directory(const fs::path& directory) {
    return UniqueFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// A log that has grown big enough becomes the old log, so the two files
// together keep the latest runs within a bounded size.
void rotate_if_full(int directory) {
    struct stat current {};
    if (::fstatat(directory, kLogFileName, &current, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (S_ISREG(current.st_mode) && static_cast<std::uint64_t>(current.st_size) >= kLogRotateBytes)
        (void)::renameat(directory, kLogFileName, directory, kOldLogFileName);
}

// Opens the log for appending; only a regular file will do. O_NONBLOCK keeps
// the open from waiting on a FIFO found in its place.
UniqueFd open_log(int directory) {
    UniqueFd file(::openat(
        directory, kLogFileName,
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat opened {};
    if (!file || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
        return {};
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return {};
    return file;
}

constexpr std::string_view kCutNote = "(the rest of this run is left out: its log is full)\n";

} // namespace

LogFile LogFile::open(const fs::path& directory) {
    // An empty HOME makes the state directory relative; a log that lands
    // wherever the program was started from helps nobody.
    if (!directory.is_absolute())
        return {};
    create_private_directories(directory);
    UniqueFd opened = open_directory(directory);
    if (!opened)
        return {};
    rotate_if_full(opened.get());
    return LogFile(open_log(opened.get()));
}

void LogFile::append(std::string_view text) {
    if (!file_)
        return;
    const bool fits = written_ + text.size() <= kRunLogLimitBytes;
    const std::string_view piece = fits ? text : kCutNote;
    if (!base::write_all(file_.get(), piece)) {
        file_.reset();
        return;
    }
    written_ += piece.size();
    if (!fits)
        file_.reset();
}

} // namespace setup
