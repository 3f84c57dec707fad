#include "support/client_package.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace test_support {
namespace fs = std::filesystem;

namespace {

void write(const fs::path& file, const std::string& content, mode_t mode) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    chmod(file.c_str(), mode);
}

void run(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        if (freopen("/dev/null", "w", stdout) == nullptr)
            _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " failed");
}

} // namespace

fs::path build_client_deb(const fs::path& directory, const std::string& version) {
    fs::path root = directory / ("quil-drift-" + version);
    write(root / "DEBIAN/control",
          "Package: quil-drift\nVersion: " + version +
              "\nArchitecture: all\nMaintainer: Tests <tests@example.invalid>\n"
              "Description: test build of the client\n",
          0644);
    write(root / "usr/bin/quil-drift", "#!/bin/sh\necho started > \"${MARKER:-/dev/null}\"\n",
          0755);
    write(root / "usr/share/applications/quil-drift.desktop",
          "[Desktop Entry]\nType=Application\nName=NimboCrest\nExec=quil-drift %U\n", 0644);
    fs::path deb = directory / ("quil-drift_" + version + "_all.deb");
    run({"dpkg-deb", "--root-owner-group", "--build", root.string(), deb.string()});
    return deb;
}

} // namespace test_support
