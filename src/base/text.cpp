/*
 * Provides UTF-8 helpers built on GLib's decoders. They fill in where GLib stops at a NUL or
 * misses White_Space characters. The functions are independent of one another; os_io uses
 * to_valid_utf8 and is_valid_utf8_with_nul.
 */
#include "base/text.h"

#include "base/glib_ownership.h"

#include <algorithm>
#include <cstddef>
#include <glib.h>

namespace base {

bool is_white_space(gunichar c) {
    // GLib's test misses two characters of Unicode's White_Space property.
    return g_unichar_isspace(c) || c == 0x000B || c == 0x0085;
}

std::string to_valid_utf8(std::string_view bytes) {
    // GCharPtr frees GLib's copy once it has been copied into the returned string.
    GCharPtr valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
    return valid.get();
}

bool is_valid_utf8(std::string_view bytes) {
    return g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
}

bool is_valid_utf8_with_nul(std::string_view bytes) {
    // GLib's validator stops at a NUL, so the stretches between NULs are
    // checked one by one.
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        const gchar* stop = nullptr;
        // The call returns true when the whole rest of the text is valid; otherwise `stop` marks
        // the first byte it refused. For "ab\0cd" it stops at the NUL, and `p` moves on to "cd",
        // which passes.
        if (g_utf8_validate_len(p, end - p, &stop))
            return true;
        // A stop at the end means a sequence cut short; any other byte there is malformed.
        if (stop == end || *stop != '\0')
            return false;
        p = stop + 1;
    }
    // Reached for empty input and for input ending in a NUL; both are valid.
    return true;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // The size check comes first, so std::equal never reads past the end of `b`.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return g_ascii_tolower(x) == g_ascii_tolower(y);
           });
}

std::string trim_whitespace(std::string_view text) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // Stepping whole characters relies on the precondition that the input is valid UTF-8.
    while (begin < end && is_white_space(g_utf8_get_char(begin)))
        begin = g_utf8_next_char(begin);
    while (end > begin) {
        // A null result means no character start remains between `begin` and `end`.
        const char* last = g_utf8_find_prev_char(begin, end);
        if (last == nullptr || !is_white_space(g_utf8_get_char(last)))
            break;
        end = last;
    }
    return std::string(begin, end);
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        // "a,,b" gives "a", "" and "b"; the empty text gives one empty piece; a trailing separator
        // gives a trailing empty piece.
        size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::vector<std::string> split_unicode_space(std::string_view text) {
    std::vector<std::string> pieces;
    const char* p = text.data();
    const char* const end = p + text.size();
    const char* piece = nullptr;
    while (p < end) {
        // A malformed sequence (or a NUL, which GLib's decoder refuses) is
        // taken as one byte of a piece rather than read past.
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        // GLib returns -1 for a malformed sequence and -2 for one cut short at the end.
        const bool valid = c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2);
        const bool space = valid && is_white_space(c);
        if (space && piece) {
            pieces.emplace_back(piece, p);
            piece = nullptr;
        } else if (!space && !piece) {
            piece = p;
        }
        // g_unichar_to_utf8 with a null buffer only returns the character's encoded length.
        p += valid ? g_unichar_to_utf8(c, nullptr) : 1;
    }
    // The last piece has no white space after it to close it.
    if (piece)
        pieces.emplace_back(piece, end);
    return pieces;
}

std::string unicode_lower(std::string_view text) {
    // g_utf8_strdown ends at a NUL, so the stretches between NULs are lowered
    // one by one and the NULs kept.
    std::string lowered;
    std::size_t start = 0;
    for (;;) {
        const std::size_t nul = text.find('\0', start);
        const std::string_view stretch = text.substr(
            start, nul == std::string_view::npos ? std::string_view::npos : nul - start);
        if (!stretch.empty()) {
            const GCharPtr down(
                g_utf8_strdown(stretch.data(), static_cast<gssize>(stretch.size())));
            // For example, "A\0B" becomes "a\0b".
            lowered += down.get();
        }
        if (nul == std::string_view::npos)
            return lowered;
        lowered += '\0';
        start = nul + 1;
    }
}

} // namespace base
