#pragma once

#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace desktop_test {

// A user of their own for one test: HOME, XDG_DATA_HOME and XDG_CONFIG_HOME
// in a temporary directory, and a directory of stand-in programs first on
// PATH. "gio" there records its arguments, so no test touches real metadata.
class DesktopSandbox {
public:
    DesktopSandbox() {
        std::filesystem::create_directories(home());
        std::filesystem::create_directories(data());
        std::filesystem::create_directories(bin());
        const char* path = std::getenv("PATH");
        env_.set("HOME", home().string())
            .set("XDG_DATA_HOME", data().string())
            .unset("XDG_CONFIG_HOME")
            .set("PATH", bin().string() + ":" + (path ? path : "/usr/bin:/bin"));
        record_arguments("gio");
    }

    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path home() const { return dir_ / "home"; }
    std::filesystem::path data() const { return dir_ / "data"; }
    std::filesystem::path bin() const { return dir_ / "bin"; }
    test_support::ScopedEnv& env() { return env_; }
    const test_support::TempDir& dir() const { return dir_; }

    // Replaces the program `name` with a script that runs `body`.
    void stand_in(const std::string& name, const std::string& body) const {
        dir_.script("bin/" + name, body);
    }
    // Replaces `name` with a script that records its arguments.
    void record_arguments(const std::string& name) const {
        stand_in(name, "printf '%s\\0' \"$@\" > \"$0.args\"");
    }
    // The arguments of the last call of a recording stand-in, if it ran.
    std::optional<std::vector<std::string>> recorded(const std::string& name) const {
        std::optional<std::string> text = read(bin() / (name + ".args"));
        if (!text)
            return std::nullopt;
        std::vector<std::string> arguments;
        std::string current;
        for (char c : *text) {
            if (c == '\0')
                arguments.push_back(std::exchange(current, {}));
            else
                current += c;
        }
        return arguments;
    }

    // The desktop's real configuration file, read by the real xdg-user-dir.
    void configure_user_dirs(const std::string& content) const {
        dir_.write("home/.config/user-dirs.dirs", content);
    }

    static std::optional<std::string> read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return std::nullopt;
        return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static mode_t mode(const std::filesystem::path& path) {
        struct stat info {};
        if (stat(path.c_str(), &info) != 0)
            return 0;
        return info.st_mode & 07777;
    }

private:
    test_support::TempDir dir_;
    test_support::ScopedEnv env_;
};

// Sets the process's umask for one test.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(umask(mask)) {}
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;
    ~ScopedUmask() { umask(previous_); }

private:
    mode_t previous_;
};

} // namespace desktop_test
