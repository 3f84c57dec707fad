#include "engine/desktop/desktop_entry.h"

#include "base/text.h"
#include "product.h"

namespace linux_setup {
namespace {

// Desktop readers undo three layers, outermost first: the key file's string
// escapes, the field codes ("%%" is a literal "%"), then shell-like quoting.
// So the path is quoted first and the key-file escapes are applied last;
// otherwise a backslash or double quote in the path reaches the quoting
// layer as something else and the reader starts a different file.

// Inside double quotes only these four keep a special meaning.
std::string quote_argument(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '$' || c == '\\' || c == '`')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string escape_field_codes(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        escaped += c;
        if (c == '%')
            escaped += '%';
    }
    return escaped;
}

// Line breaks must be escaped too: a raw one would end the Exec line and let
// the rest of the path be read as further keys.
std::string escape_string_value(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\t':
            escaped += "\\t";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// One argument of an Exec value, as a reader gets it back unchanged.
std::string exec_argument(std::string_view text) {
    return escape_string_value(escape_field_codes(quote_argument(text)));
}

} // namespace

std::string launcher_command(const std::filesystem::path& appimage, bool libfuse) {
    std::string path = base::to_valid_utf8(appimage.native());
    if (libfuse)
        return exec_argument(path);
    std::string command = "env APPIMAGE_EXTRACT_AND_RUN=1 ";
    // env takes every argument with a "=" before the program for one more
    // variable, so such a path would never be started; a shell hands it on
    // as the program instead.
    if (path.find('=') != std::string::npos)
        command += "sh -c " + exec_argument("exec \"$0\" \"$@\"") + " ";
    return command + exec_argument(path);
}

std::string desktop_entry_text(std::string_view launcher) {
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=";
    text += product::kClientDisplayName;
    text += "\n";
    text += "Comment=Modern Desktop VPN Client\n";
    text += "Exec=";
    text += launcher;
    text += " %U\n";
    text += "Icon=";
    text += kIconName;
    text += "\n";
    text += "Terminal=false\n";
    text += "Categories=Network;Utility;\n";
    text += "MimeType=x-scheme-handler/";
    text += product::kClientUrlScheme;
    text += ";\n";
    return text;
}

} // namespace linux_setup
