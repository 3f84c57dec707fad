#pragma once

#include <filesystem>
#include <string>

namespace test_support {

// Builds a real, tiny "quil-drift" Debian package of `version` in `directory`
// with dpkg-deb: an executable /usr/bin/quil-drift and its desktop entry.
// Returns the .deb's path.
std::filesystem::path build_client_deb(const std::filesystem::path& directory,
                                       const std::string& version);

// Lower-case hex SHA-256 of a file's bytes.
std::string sha256_hex_of_file(const std::filesystem::path& file);

// A file's whole content.
std::string read_file(const std::filesystem::path& file);

} // namespace test_support
