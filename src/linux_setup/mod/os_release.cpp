/*
 * Reads os-release text with GLib, rejects files that are not valid UTF-8, and parses the lines
 * into a key-to-value map. Lines are cut at each line feed, and both the line and the value are
 * trimmed of Unicode space. distribution_name then falls back from PRETTY_NAME to NAME to "Linux".
 */
#include "linux_setup/mod/os_release.h"

#include "linux_setup/mod/unicode_text.h"

#include <algorithm>
#include <glib.h>
#include <memory>
#include <optional>

namespace linux_setup {
namespace {

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
    gchar* raw = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &raw, &length, nullptr))
        return std::nullopt;
    // The buffer from g_file_get_contents goes to g_free on every return, including when the UTF-8
    // check rejects it.
    const std::unique_ptr<gchar, decltype(&g_free)> contents(raw, &g_free);
    // The length is passed explicitly, so embedded NUL bytes are kept and reach the UTF-8 check.
    std::string text(contents.get(), length);
    // Text that fails the check counts as unreadable, so read_os_release moves on to the next
    // file.
    if (!is_valid_utf8(text))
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
    std::size_t start = 0;
    // Each pass handles the piece up to the next line feed. The piece after the last '\n' is
    // handled before returning, so "A=1" with no line feed still yields A=1.
    for (;;) {
        const std::size_t line_feed = text.find('\n', start);
        const std::string_view line = trim_unicode_space(
            text.substr(start, line_feed == std::string_view::npos ? std::string_view::npos
                                                                   : line_feed - start));
        // The split is at the first '=', so "X=a=b" gives X the value "a=b".
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos) {
            const std::string_view key = line.substr(0, equals);
            // A repeated key overwrites the earlier value.
            if (is_key(key))
                pairs.insert_or_assign(
                    std::string(key),
                    std::string(unquote(trim_unicode_space(line.substr(equals + 1)))));
        }
        if (line_feed == std::string_view::npos)
            return pairs;
        start = line_feed + 1;
    }
}

std::string distribution_name(const OsRelease& os_release) {
    // PRETTY_NAME wins even when empty: "PRETTY_NAME=" yields an empty name.
    for (const char* key : {"PRETTY_NAME", "NAME"}) {
        if (const auto found = os_release.find(key); found != os_release.end())
            return found->second;
    }
    return "Linux";
}

} // namespace linux_setup
