// The work directory has a predictable name in a directory that every user
// can write to, and the package in it is later installed as root. Another
// user could create that name first, as a directory of theirs or as a
// symbolic link, and swap the verified package before the package manager
// reads it. So an existing path is reused only when it is a real directory
// of this user that nobody else can write to.
#include "engine/download/work_directory.h"

#include "base/os_io.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace linux_setup {
namespace {

std::string unsafe(const std::filesystem::path& path, const char* reason) {
    return "refusing to use the work directory " + path.string() + ": " + reason;
}

} // namespace

std::filesystem::path system_temp_directory() {
    const char* value = std::getenv("TMPDIR");
    // An empty value would put the package beside whatever the current
    // directory is, and a relative one would be read by the package manager
    // from its own current directory.
    if (!value || !*value)
        return "/tmp";
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(value, error);
    return error ? std::filesystem::path(value) : absolute;
}

base::Result<base::UniqueFd, std::string> open_work_directory(const std::filesystem::path& path) {
    std::error_code error;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), error);
        if (error)
            return base::fail(error.message());
    }
    // Private until checked; the final mode is set below.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return base::fail(base::system_error_text(errno));

    base::UniqueFd directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory) {
        int open_error = errno;
        struct stat link_status {};
        if (::lstat(path.c_str(), &link_status) == 0) {
            if (S_ISLNK(link_status.st_mode))
                return base::fail(unsafe(path, "it is a symbolic link"));
            if (!S_ISDIR(link_status.st_mode))
                return base::fail(unsafe(path, "it is not a directory"));
        }
        return base::fail(base::system_error_text(open_error));
    }

    struct stat status {};
    if (::fstat(directory.get(), &status) != 0)
        return base::fail(base::system_error_text(errno));
    if (status.st_uid != ::geteuid())
        return base::fail(unsafe(path, "it belongs to another user"));
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        return base::fail(unsafe(path, "other users can write to it"));
    if (::fchmod(directory.get(), 0755) != 0)
        return base::fail(base::system_error_text(errno));
    return directory;
}

void remove_work_directory(const std::filesystem::path& path) noexcept {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

} // namespace linux_setup
