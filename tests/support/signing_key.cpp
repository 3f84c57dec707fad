/*
 * Makes a manifest key pair and signatures by running the setup shell scripts through bash, or
 * openssl directly, inside a TempDir. The key is generated under the prefix "manifest", giving
 * manifest.key and manifest.pub.pem. Each signing call overwrites the same to-sign files, so one
 * object signs one body at a time.
 */
#include "support/signing_key.h"

#include "engine/manifest/utc_time.h"
#include "support/files.h"
#include "support/run_quietly.h"

#include <chrono>
#include <stdexcept>
#include <vector>

namespace test_support {
namespace {

void run_script(const std::string& name, const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {"/bin/bash", std::string(SETUP_SCRIPTS_DIR) + "/" + name};
    words.insert(words.end(), arguments.begin(), arguments.end());
    run_quietly(words, name);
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

std::string ManifestSigningKey::sign_unchecked(std::string_view body) const {
    const auto manifest = directory_.write("to-sign.json", std::string(body));
    const auto raw = directory_ / "to-sign.raw";
    run_quietly({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey",
                 (directory_ / "manifest.key").string(), "-in", manifest.string(), "-out",
                 raw.string()},
                "openssl pkeyutl");
    run_quietly({"openssl", "base64", "-A", "-in", raw.string(), "-out",
                 (directory_ / "to-sign.b64").string()},
                "openssl base64");
    // -A puts the base64 text on one line, and the added newline ends that line.
    return read_file(directory_ / "to-sign.b64") + "\n";
}

// Rounding down to whole days gives today's midnight UTC, so the result is midnight 30 days from
// today, regardless of the current hour.
std::string fresh_expiry() {
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    return linux_setup::format_utc_time(today + std::chrono::days(30));
}

} // namespace test_support
