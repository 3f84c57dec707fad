/*
 * Three thin wrappers over GLib's UTF-8 helpers and a split at a single byte; none of them shares
 * any state.
 */
#include "linux_setup/text.h"

#include <glib.h>

namespace linux_setup {

std::string to_valid_utf8(std::string_view bytes) {
    // GLib returns a new NUL-terminated copy with the invalid sequences replaced; it is copied
    // into the result and then freed.
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    return g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
}

std::string trim_whitespace(std::string_view text) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // Steps one whole character at a time, so a multi-byte space such as U+3000 is skipped in one
    // step; the text must already be valid UTF-8.
    while (begin < end && g_unichar_isspace(g_utf8_get_char(begin)))
        begin = g_utf8_next_char(begin);
    while (end > begin) {
        // Finds the start of the character that ends at `end`; nullptr means no character start
        // lies between begin and end.
        const char* last = g_utf8_find_prev_char(begin, end);
        if (last == nullptr || !g_unichar_isspace(g_utf8_get_char(last)))
            break;
        end = last;
    }
    return std::string(begin, end);
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            // The text after the last separator is always added, so an empty text gives one empty
            // piece and "a,,b" gives "a", "", "b".
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
}

} // namespace linux_setup
