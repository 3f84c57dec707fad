// The desktop entry for an AppImage at any absolute path. The path is the
// user's (the folder chosen on the welcome screen), so it may hold anything
// a file name can: quotes, dollars, backslashes, percent signs, line breaks,
// "=" and bytes that are not UTF-8. A desktop reading the entry back must
// start exactly that file.
#include "base/text.h"
#include "engine/desktop/desktop_entry.h"
#include "fuzz_support.h"

#include <glib.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyFile = std::unique_ptr<GKeyFile, Deleter<GKeyFile, g_key_file_unref>>;
using Strv = std::unique_ptr<gchar*, Deleter<gchar*, g_strfreev>>;
using Text = std::unique_ptr<gchar, Deleter<void, g_free>>;

// Field codes as a launch without URIs expands them: "%%" is a percent
// sign, every other code (here only %U) is dropped.
std::string expand_field_codes(std::string_view exec) {
    std::string expanded;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] == '%' && i + 1 < exec.size()) {
            if (exec[++i] == '%')
                expanded += '%';
        } else {
            expanded += exec[i];
        }
    }
    return expanded;
}

// The Exec value split by the desktop entry rules themselves, which are
// stricter than GLib: inside double quotes the characters " ` $ \ must each
// follow a backslash, and an unquoted argument holds no reserved character.
// Nothing when the line breaks a rule.
std::optional<std::vector<std::string>> split_by_the_rules(std::string_view command) {
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::vector<std::string> arguments;
    std::size_t at = 0;
    while (at < command.size()) {
        std::string argument;
        if (command[at] == '"') {
            for (++at;; ++at) {
                if (at == command.size())
                    return std::nullopt;
                const char c = command[at];
                if (c == '"')
                    break;
                if (c == '`' || c == '$')
                    return std::nullopt;
                if (c == '\\') {
                    if (++at == command.size() ||
                        std::string_view("\"`$\\").find(command[at]) == std::string_view::npos)
                        return std::nullopt;
                }
                argument += command[at];
            }
            ++at;
        } else {
            for (; at < command.size() && command[at] != ' '; ++at) {
                if (kReserved.find(command[at]) != std::string_view::npos)
                    return std::nullopt;
                argument += command[at];
            }
        }
        arguments.push_back(std::move(argument));
        if (at < command.size() && command[at++] != ' ')
            return std::nullopt;
    }
    return arguments;
}

std::vector<std::string> strings_of(gchar** list, gsize length) {
    return {list, list + length};
}

void check_entry(const std::string& path, bool libfuse) {
    const std::string entry =
        linux_setup::desktop_entry_text(linux_setup::launcher_command(path, libfuse));

    KeyFile keys(g_key_file_new());
    GError* error = nullptr;
    const bool loaded =
        g_key_file_load_from_data(keys.get(), entry.data(), entry.size(), G_KEY_FILE_NONE, &error);
    fuzz::check(loaded, "GLib's key-file reader loads the entry",
                error ? error->message : entry.c_str());

    gsize group_count = 0;
    Strv groups(g_key_file_get_groups(keys.get(), &group_count));
    fuzz::check(strings_of(groups.get(), group_count) == std::vector<std::string>{"Desktop Entry"},
                "the entry has one group", entry);
    gsize key_count = 0;
    Strv names(g_key_file_get_keys(keys.get(), "Desktop Entry", &key_count, nullptr));
    fuzz::check(strings_of(names.get(), key_count) ==
                    std::vector<std::string>{"Type", "Name", "Comment", "Exec", "Icon", "Terminal",
                                             "Categories", "MimeType"},
                "the group holds the expected keys, once each", entry);

    Text exec(g_key_file_get_string(keys.get(), "Desktop Entry", "Exec", &error));
    fuzz::check(exec != nullptr, "the Exec value reads as a string",
                error ? error->message : entry.c_str());
    const std::string command = expand_field_codes(exec.get());
    gchar** raw_argv = nullptr;
    const bool split = g_shell_parse_argv(command.c_str(), nullptr, &raw_argv, &error);
    fuzz::check(split, "GLib splits the Exec line", error ? error->message : command.c_str());
    Strv argv(raw_argv);

    // The entry names the path as text, so bytes that are not UTF-8 stand
    // as U+FFFD; valid text passes unchanged.
    const std::string named = base::to_valid_utf8(path);
    fuzz::check(!fuzz::is_strict_utf8(path, false) || named == path,
                "a UTF-8 path is named unchanged", path);
    std::vector<std::string> expected{named};
    if (!libfuse && named.find('=') != std::string::npos)
        expected.insert(expected.begin(), {"sh", "-c", "exec \"$0\" \"$@\""});
    if (!libfuse)
        expected.insert(expected.begin(), {"env", "APPIMAGE_EXTRACT_AND_RUN=1"});
    fuzz::check(strings_of(argv.get(), g_strv_length(argv.get())) == expected,
                "the Exec line splits into the launcher and exactly the path", command);
    // The field code stands alone after the launcher, so the rules' reading
    // of what comes before it must give the same arguments.
    const std::string_view exec_value(exec.get());
    fuzz::check(exec_value.ends_with(" %U"), "the Exec line ends with the field code", exec_value);
    std::string launcher(exec_value.substr(0, exec_value.size() - 3));
    std::string unescaped;
    for (std::size_t i = 0; i < launcher.size(); ++i) {
        unescaped += launcher[i];
        if (launcher[i] == '%') {
            fuzz::check(i + 1 < launcher.size() && launcher[i + 1] == '%',
                        "a percent sign in the launcher is doubled", launcher);
            ++i;
        }
    }
    fuzz::check(split_by_the_rules(unescaped) == expected,
                "the Exec line follows the desktop entry quoting rules", unescaped);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool libfuse = (data[0] & 1) != 0;
    // A path is absolute and holds no NUL.
    std::string path = "/";
    for (char c : fuzz::as_text(data + 1, size - 1)) {
        if (c != '\0')
            path += c;
    }
    if (path.size() > 1 && path[1] == '/')
        path.erase(0, 1);
    check_entry(path, libfuse);
    return 0;
}
