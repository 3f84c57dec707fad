#pragma once

// What the fuzz targets share: a check that ends the run naming the property
// that broke, and a UTF-8 reader of its own, so that the properties of the
// text helpers are judged by code that shares nothing with them.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace fuzz {

// `bytes` with everything outside printable ASCII written as \xNN.
inline std::string escaped(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += c;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        }
    }
    return out;
}

// Aborts, so that libFuzzer keeps the input, when `holds` is false.
inline void check(bool holds, const char* property, std::string_view detail = {}) {
    if (holds)
        return;
    std::fprintf(stderr, "\nproperty violated: %s\n  %s\n", property, escaped(detail).c_str());
    std::abort();
}

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// The character at the start of `text` as RFC 3629 reads it: no overlong
// forms, no surrogates, nothing beyond U+10FFFF. Nothing when the bytes there
// are not one whole, valid sequence.
inline std::optional<Decoded> decode_utf8(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return Decoded{lead, 1};
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return std::nullopt;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return std::nullopt;
    char32_t c = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return std::nullopt;
        c = (c << 6) | (byte(i) & 0x3F);
    }
    return Decoded{c, length};
}

// Whether all of `text` is valid UTF-8; NUL counts as valid only when allowed.
inline bool is_strict_utf8(std::string_view text, bool allow_nul) {
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = decode_utf8(text.substr(at));
        if (!decoded || (!allow_nul && decoded->code_point == 0))
            return false;
        at += decoded->length;
    }
    return true;
}

// Unicode's White_Space property, as the character database lists it.
inline bool is_unicode_white_space(char32_t c) {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Length of the white-space character that starts `text`, or 0 when none
// does (bytes that are not valid UTF-8 are never white space).
inline std::size_t white_space_prefix(std::string_view text) {
    const auto decoded = decode_utf8(text);
    return decoded && is_unicode_white_space(decoded->code_point) ? decoded->length : 0;
}

// Whether some valid character of `text` is white space.
inline bool holds_white_space(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = decode_utf8(text.substr(at));
        if (decoded && is_unicode_white_space(decoded->code_point))
            return true;
        at += decoded ? decoded->length : 1;
    }
    return false;
}

// Whether `text` is nothing but valid white-space characters.
inline bool is_all_white_space(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = white_space_prefix(text.substr(at));
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

// Whether `part` lies inside `whole` (a view into it, not a copy).
inline bool is_view_into(std::string_view part, std::string_view whole) {
    const auto at = reinterpret_cast<std::uintptr_t>(part.data());
    const auto start = reinterpret_cast<std::uintptr_t>(whole.data());
    return at >= start && at + part.size() <= start + whole.size();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

} // namespace fuzz
