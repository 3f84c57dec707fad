#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/mount.h>

namespace test_support {

// A fresh 4 MiB tmpfs mounted at a directory for one test, so that a free
// space figure shows which file system was asked: an empty one reports
// exactly kBytes available, which no other file system here does. Mounting
// needs the administrator's rights, which the tests have.
class SmallFileSystem {
public:
    static constexpr std::uint64_t kBytes = 4 * 1024 * 1024;

    explicit SmallFileSystem(std::filesystem::path at) : path_(std::move(at)) {
        std::filesystem::create_directories(path_);
        if (::mount("setup-test", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") == 0)
            mounted_ = true;
        else
            failure_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    ~SmallFileSystem() {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }

    const std::filesystem::path& path() const { return path_; }
    // Why it could not be mounted, when it could not.
    const std::optional<std::string>& unavailable() const { return failure_; }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
    std::optional<std::string> failure_;
};

} // namespace test_support
