#pragma once

#include <filesystem>
#include <string>

namespace test_support {

// Builds a real, tiny "quil-drift" Debian package of `version` in `directory`
// with dpkg-deb: an executable /usr/bin/quil-drift and its desktop entry.
// Returns the .deb's path.
std::filesystem::path build_client_deb(const std::filesystem::path& directory,
                                       const std::string& version);

} // namespace test_support
