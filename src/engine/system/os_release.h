#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace linux_setup {

// The KEY=value pairs of one os-release file.
using OsRelease = std::map<std::string, std::string>;

// Where the file lives: the administrator's copy first, the vendor's second.
const std::vector<std::filesystem::path>& os_release_files();

// The pairs of the first of `files` that can be read as UTF-8 text. The files
// are never merged: a later one is only a stand-in for an unreadable earlier
// one. Empty when none can be read.
OsRelease read_os_release(const std::vector<std::filesystem::path>& files = os_release_files());

// The pairs of one file's text. Lines whose key is not made of capital
// letters and underscores are skipped; one pair of enclosing quotes is
// removed from a value, nothing else is unescaped.
OsRelease parse_os_release(std::string_view text);

// What to call the distribution on screen: PRETTY_NAME when present (even
// empty), else NAME, else "Linux".
std::string distribution_name(const OsRelease& os_release);

} // namespace linux_setup
