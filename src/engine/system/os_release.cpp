#include "engine/system/os_release.h"

#include "engine/text.h"

#include <algorithm>
#include <glib.h>
#include <memory>
#include <optional>

namespace linux_setup {
namespace {

// GLib's validator stops at a NUL, which UTF-8 allows, so the stretches
// between NULs are checked one by one.
bool valid_utf8_text(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const gchar* stop = nullptr;
        if (g_utf8_validate_len(p, end - p, &stop))
            return true;
        if (stop == end || *stop != '\0')
            return false;
        p = stop + 1;
    }
    return true;
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
    gchar* raw = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &raw, &length, nullptr))
        return std::nullopt;
    const std::unique_ptr<gchar, decltype(&g_free)> contents(raw, &g_free);
    std::string text(contents.get(), length);
    if (!valid_utf8_text(text))
        return std::nullopt;
    return text;
}

bool is_key(std::string_view key) {
    return !key.empty() && std::all_of(key.begin(), key.end(),
                                       [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
}

std::string_view unquote(std::string_view value) {
    if (value.size() >= 2) {
        for (const char quote : {'"', '\''}) {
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
        if (const auto text = read_utf8_file(path))
            return parse_os_release(*text);
    }
    return {};
}

OsRelease parse_os_release(std::string_view text) {
    OsRelease pairs;
    for (const std::string& raw_line : split(text, '\n')) {
        const std::string line = trim_whitespace(raw_line);
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        if (!is_key(key))
            continue;
        const std::string value = trim_whitespace(std::string_view(line).substr(equals + 1));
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
