#pragma once

#include "base/result.h"
#include "engine/package_format.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linux_setup {

// One downloadable package of the manifest.
struct PackageEntry {
    std::string file;
    std::uint64_t size = 0;
    std::optional<std::string> sha256;

    bool operator==(const PackageEntry&) const = default;
};

// The download server's description of the client on offer.
struct Manifest {
    std::string version;
    std::map<std::string, PackageEntry> packages;
    // After this time the manifest is refused, so that an old manifest
    // (and the old package it names) cannot be served again for ever.
    std::optional<std::chrono::sys_seconds> expires{};
    // HTTPS base URLs that serve the same packages, tried in order when the
    // download server cannot deliver one. Used only from a signed manifest.
    std::vector<std::string> mirrors{};

    bool operator==(const Manifest&) const = default;
};

// Reads a manifest document. Failure texts start with "Failed to read JSON: "
// and end with " at line L column C".
base::Result<Manifest, std::string> parse_manifest(std::string_view body);

// Whether `text` is an absolute HTTPS URL with a host, fit to put a package
// file name after.
bool is_mirror_url(std::string_view text);

// The package URL of `file` on the mirror `base`.
std::string mirror_package_url(std::string_view base, std::string_view file);

// The entry for `format`, validated so that its file name is safe to use as
// a URL segment and a local file name, and its digest is well-formed.
base::Result<PackageEntry, std::string> select_package(const Manifest& manifest,
                                                       PackageFormat format);

} // namespace linux_setup
