// Chooses the manifest's entry for the install method and checks it before
// its file name becomes part of a URL and a local path, and before its digest
// becomes the only thing standing between the download and the installation.
#include "engine/manifest/manifest.h"

#include <algorithm>
#include <string>

namespace linux_setup {
namespace {

bool is_ascii_alphanumeric(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only characters that need no escaping in a URL and cannot name a path
// outside the work directory: "/" is excluded, and "." and ".." name the
// work directory and its parent rather than a file in it.
bool is_safe_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.' || c == '_';
           });
}

bool is_sha256_hex(const std::optional<std::string>& digest) {
    return digest && digest->size() == 64 &&
           std::all_of(digest->begin(), digest->end(), is_hex_digit);
}

} // namespace

base::Result<PackageEntry, std::string> select_package(const Manifest& manifest,
                                                       PackageFormat format) {
    std::string key(manifest_key(format));
    auto found = manifest.packages.find(key);
    if (found == manifest.packages.end())
        return base::fail("package " + key + " is not published");
    const PackageEntry& entry = found->second;
    if (!is_safe_file_name(entry.file) || !is_sha256_hex(entry.sha256))
        return base::fail(std::string("installer manifest is damaged"));
    return entry;
}

} // namespace linux_setup
