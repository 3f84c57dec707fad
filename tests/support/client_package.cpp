#include "support/client_package.h"

#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <openssl/evp.h>
#include <sstream>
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

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha256_hex_of_file(const fs::path& file) {
    std::string bytes = read_file(file);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::ostringstream hex;
    for (unsigned int i = 0; i < length; ++i)
        hex << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(digest[i]);
    return hex.str();
}

} // namespace test_support
