#include "support/signing_key.h"

#include "support/files.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace test_support {
namespace {

void run_script(const std::string& name, const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {"/bin/bash", std::string(SETUP_SCRIPTS_DIR) + "/" + name};
    words.insert(words.end(), arguments.begin(), arguments.end());
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        if (freopen("/dev/null", "w", stdout) == nullptr)
            _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(name + " failed");
}

} // namespace

ManifestSigningKey::ManifestSigningKey() {
    run_script("make-manifest-key.sh", {(directory_ / "manifest").string()});
    public_pem_ = read_file(directory_ / "manifest.pub.pem");
    if (public_pem_.empty())
        throw std::runtime_error("make-manifest-key.sh made no public key");
}

std::string ManifestSigningKey::sign(std::string_view body) const {
    const auto manifest = directory_.write("to-sign.json", std::string(body));
    run_script("sign-manifest.sh", {(directory_ / "manifest.key").string(), manifest.string(),
                                    (directory_ / "to-sign.json.sig").string()});
    return read_file(directory_ / "to-sign.json.sig");
}

} // namespace test_support
