/*
 * Turns an os-release file into a key-to-value map and picks a display name from it.
 * read_os_release stops at the first file base::read_utf8_file returns, so a file that reads but
 * has no usable lines still wins over the next one. Each line is trimmed and split at its first
 * '=', so a value may itself contain '='.
 */
#include "engine/system/os_release.h"

#include "base/os_io.h"
#include "base/text.h"

#include <algorithm>
#include <glib.h>
#include <memory>
#include <optional>

namespace linux_setup {
namespace {

bool is_key(std::string_view key) {
    // Digits and lower case fail, so a key such as "Id" or "X1" is dropped.
    return !key.empty() && std::all_of(key.begin(), key.end(),
                                       [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

std::string_view unquote(std::string_view value) {
    if (value.size() >= 2) {
        for (const char quote : {'"', '\''}) {
            // Only the same quote at both ends is removed, and only once: "\"Fedora\"" becomes
            // Fedora, while "\"a'" stays as it is.
            if (value.front() == quote && value.back() == quote)
                return value.substr(1, value.size() - 2);
        }
    }
    return value;
}

} // namespace

const std::vector<std::filesystem::path>& os_release_files() {
    static const std::vector<std::filesystem::path> files{"/etc/os-release", "/usr/lib/os-release"};
    return files;
}

OsRelease read_os_release(const std::vector<std::filesystem::path>& files) {
    for (const auto& path : files) {
        if (const auto text = base::read_utf8_file(path))
            return parse_os_release(*text);
    }
    return {};
}

OsRelease parse_os_release(std::string_view text) {
    OsRelease pairs;
    for (const std::string& raw_line : base::split(text, '\n')) {
        const std::string line = base::trim_whitespace(raw_line);
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        if (!is_key(key))
            continue;
        const std::string value = base::trim_whitespace(std::string_view(line).substr(equals + 1));
        // insert_or_assign lets a later duplicate key replace an earlier one.
        pairs.insert_or_assign(key, std::string(unquote(value)));
    }
    return pairs;
}

std::string distribution_name(const OsRelease& os_release) {
    for (const char* key : {"PRETTY_NAME", "NAME"}) {
        if (const auto found = os_release.find(key); found != os_release.end())
            return found->second;
    }
    return "Linux";
}

} // namespace linux_setup
