#include "linux_setup/mod/unicode_text.h"

#include <cstddef>
#include <glib.h>
#include <memory>

namespace linux_setup {
namespace {

// GLib's test covers the separators and the usual ASCII controls but leaves
// out two members of Unicode's White_Space property: the vertical tab and
// NEXT LINE.
bool is_space(gunichar c) {
    return g_unichar_isspace(c) || c == 0x0B || c == 0x85;
}

// The character at `p` and its length in bytes; a malformed sequence (and a
// NUL, which GLib's decoder refuses) is reported as a one-byte non-space.
struct Decoded {
    bool space;
    std::size_t length;
};

Decoded decode(const char* p, const char* end) {
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2))
        return {false, 1};
    return {is_space(c), static_cast<std::size_t>(g_unichar_to_utf8(c, nullptr))};
}

} // namespace

bool is_valid_utf8(std::string_view text) {
    // GLib's validator stops at a NUL, so each stretch between NULs is checked
    // on its own.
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

std::string_view trim_unicode_space(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    const char* first = end; // first byte of the first non-space character
    const char* last = p;    // one past the last non-space character
    while (p < end) {
        const Decoded d = decode(p, end);
        if (!d.space) {
            if (first == end)
                first = p;
            last = p + d.length;
        }
        p += d.length;
    }
    if (first == end)
        return {};
    return {first, static_cast<std::size_t>(last - first)};
}

std::vector<std::string> split_unicode_space(std::string_view text) {
    std::vector<std::string> pieces;
    const char* p = text.data();
    const char* const end = p + text.size();
    const char* piece = nullptr;
    while (p < end) {
        const Decoded d = decode(p, end);
        if (d.space && piece) {
            pieces.emplace_back(piece, p);
            piece = nullptr;
        } else if (!d.space && !piece) {
            piece = p;
        }
        p += d.length;
    }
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
            const std::unique_ptr<gchar, decltype(&g_free)> down(
                g_utf8_strdown(stretch.data(), static_cast<gssize>(stretch.size())), &g_free);
            lowered += down.get();
        }
        if (nul == std::string_view::npos)
            return lowered;
        lowered += '\0';
        start = nul + 1;
    }
}

} // namespace linux_setup
