#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace test_support {

// A folder only root can change, for tests whose programs must pass the
// checks made before anything runs as root: the system's temporary directory
// is writable by everyone, so nothing in it passes. Made on first use; the
// temporary directory when the tests do not run as root.
inline std::filesystem::path root_only_parent() {
    if (geteuid() != 0)
        return std::filesystem::temp_directory_path();
    const std::filesystem::path parent = "/run/quil-drift-setup-tests";
    mkdir(parent.c_str(), 0755);
    chmod(parent.c_str(), 0755);
    return parent;
}

// A fresh directory for one test, removed with everything in it afterwards.
class TempDir {
public:
    explicit TempDir(const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
        std::string pattern = (parent / "setup-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Writes `content` to `name` (creating parent directories) with `mode`.
    std::filesystem::path write(const std::string& name, const std::string& content,
                                mode_t mode = 0644) const {
        std::filesystem::path file = path_ / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        chmod(file.c_str(), mode);
        return file;
    }
    // Writes an executable shell script `name` whose body is `script`.
    std::filesystem::path script(const std::string& name, const std::string& script) const {
        return write(name, "#!/bin/sh\n" + script + "\n", 0755);
    }

private:
    std::filesystem::path path_;
};

} // namespace test_support
