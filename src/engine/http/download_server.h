#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace linux_setup {

// Where manifests and packages come from, and whom to trust for it. A release
// build only ever uses built_in_download_server(); tests hand their own
// loopback server to the engine's functions.
struct DownloadServer {
    std::string host;                      // host name with an optional ":port"
    std::string extra_ca_pem;              // PEM certificates trusted beside the built-in list
    std::chrono::seconds read_timeout{30}; // a read that waits this long without data fails
    // PEM Ed25519 public keys, one of which must have signed the manifest.
    // Empty: the manifest is trusted as TLS delivers it, unsigned.
    std::string manifest_keys_pem{};
    // Hosts (with an optional ":port") that serve the same signed manifest,
    // asked in order when this one cannot be reached. Ignored unless the
    // manifest is signed.
    std::vector<std::string> manifest_mirror_hosts{};

    bool manifest_signed() const { return !manifest_keys_pem.empty(); }

    std::string download_base() const { return "https://" + host + "/downloads/linux/"; }
    std::string manifest_url() const { return download_base() + "manifest.json"; }
    std::string package_url(const std::string& file) const { return download_base() + file; }
};

// The server and trust list chosen when the program was built.
const DownloadServer& built_in_download_server();

} // namespace linux_setup
