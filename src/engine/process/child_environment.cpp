/*
 * Builds the environment that child processes get from this process's environment. It drops every
 * variable that bundle_variables lists and rewrites XDG_DATA_DIRS without the directories under
 * APPDIR. cleaned_environment reads both of those values with lookup before copying anything, and
 * current_environment supplies the NAME=VALUE entries.
 */
#include "engine/process/child_environment.h"

#include "base/text.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace linux_setup {
namespace {

// An entry without '=' is treated as all name.
std::string_view name_of(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

std::optional<std::string_view> lookup(const std::vector<std::string>& environment,
                                       std::string_view name) {
    for (const std::string& entry : environment) {
        // The size test skips an entry that is only the name with no '='. "NAME=" gives an empty
        // value, and the first match wins.
        if (name_of(entry) == name && entry.size() > name.size())
            return std::string_view(entry).substr(name.size() + 1);
    }
    return std::nullopt;
}

// XDG_DATA_DIRS with every entry below the bundle's APPDIR removed, so the
// child does not pick up the bundle's private data (schemas, icons, MIME).
std::string filtered_data_dirs(std::string_view data_dirs, std::string_view app_dir) {
    std::string joined;
    bool first = true;
    for (const std::string& entry : base::split(data_dirs, ':')) {
        // With APPDIR=/tmp/app and XDG_DATA_DIRS=/tmp/app/usr/share:/usr/share, the result is
        // /usr/share. An empty APPDIR removes nothing.
        if (!app_dir.empty() && entry.starts_with(app_dir))
            continue;
        if (!first)
            joined += ':';
        joined += entry;
        first = false;
    }
    return joined;
}

} // namespace

const std::vector<std::string>& bundle_variables() {
    static const std::vector<std::string> variables = {
        "APPIMAGE",
        "APPDIR",
        "ARGV0",
        "OWD",
        "LD_LIBRARY_PATH",
        "LD_PRELOAD",
        "GDK_PIXBUF_MODULE_FILE",
        "GDK_PIXBUF_MODULEDIR",
        "GIO_MODULE_DIR",
        "GIO_EXTRA_MODULES",
        "GSETTINGS_SCHEMA_DIR",
        "GTK_PATH",
        "GTK_EXE_PREFIX",
        "GTK_DATA_PREFIX",
        "PYTHONHOME",
        "PERLLIB",
    };
    return variables;
}

std::vector<std::string> cleaned_environment(const std::vector<std::string>& parent) {
    const std::vector<std::string>& removed = bundle_variables();
    std::optional<std::string_view> data_dirs = lookup(parent, "XDG_DATA_DIRS");
    // A value that is not valid UTF-8 is not rewritten and is copied through unchanged.
    bool filter_data_dirs = data_dirs && base::is_valid_utf8(*data_dirs);
    std::string_view app_dir;
    if (std::optional<std::string_view> value = lookup(parent, "APPDIR");
        value && base::is_valid_utf8(*value))
        app_dir = *value;

    std::vector<std::string> cleaned;
    for (const std::string& entry : parent) {
        std::string_view name = name_of(entry);
        if (std::find(removed.begin(), removed.end(), name) != removed.end())
            continue;
        // The original entry goes here and is re-added at the end, possibly with an empty value
        // once every directory is removed.
        if (filter_data_dirs && name == "XDG_DATA_DIRS")
            continue;
        cleaned.push_back(entry);
    }
    if (filter_data_dirs)
        cleaned.push_back("XDG_DATA_DIRS=" + filtered_data_dirs(*data_dirs, app_dir));
    return cleaned;
}

std::vector<std::string> current_environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

} // namespace linux_setup
