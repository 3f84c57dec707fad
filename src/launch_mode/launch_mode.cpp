#include "launch_mode.h"

#include "base/text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace launch_mode {
namespace {

using base::equal_ignoring_ascii_case;

constexpr std::string_view kBoundary = "/ARGS";
constexpr std::string_view kUpdate = "/update";
constexpr std::string_view kSilent = "/S";

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Length in bytes of the white-space character that starts at `pos`, or 0.
// Only a well-formed sequence counts: an overlong form such as C0 A0 spells
// no character at all, let alone a space, and neither does a surrogate.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
    std::size_t left = text.size() - pos;
    std::uint8_t lead = byte(0);
    if (lead < 0x80)
        return is_white_space(lead) ? 1 : 0;
    // Every white-space character above ASCII takes two or three bytes.
    std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : 0;
    if (length == 0 || length > left)
        return 0;
    char32_t c = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (byte(i) & 0x3F);
    }
    const char32_t shortest = length == 2 ? 0x80 : 0x800;
    if (c < shortest || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return is_white_space(c) ? length : 0;
}

// Length in bytes of the white-space character that ends just before `end`, or 0.
std::size_t white_space_before(std::string_view text, std::size_t end) {
    // Every white-space character is at most three bytes long.
    for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
        if (white_space_at(text, end - length) == length)
            return length;
    }
    return 0;
}

} // namespace

std::string argument_text(int argc, const char* const* argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            text += ' ';
        text += argv[i];
    }
    return text;
}

std::string_view interpreted_text(std::string_view text) {
    for (std::size_t pos = text.find(kBoundary); pos != std::string_view::npos;
         pos = text.find(kBoundary, pos + kBoundary.size())) {
        std::size_t end = pos + kBoundary.size();
        bool starts_word = pos == 0 || white_space_before(text, pos) > 0;
        bool ends_word = end == text.size() || white_space_at(text, end) > 0;
        if (starts_word && ends_word)
            return text.substr(0, pos);
    }
    return text;
}

std::vector<std::string_view> split_tokens(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t space = white_space_at(text, pos);
        if (space == 0) {
            ++pos;
            continue;
        }
        if (pos > start)
            tokens.push_back(text.substr(start, pos - start));
        pos += space;
        start = pos;
    }
    if (pos > start)
        tokens.push_back(text.substr(start, pos - start));
    return tokens;
}

LaunchRequest parse_launch_request(std::string_view text) {
    LaunchRequest request;
    for (std::string_view token : split_tokens(interpreted_text(text))) {
        if (equal_ignoring_ascii_case(token, kUpdate))
            request.mode = LaunchMode::Update;
        if (token == kSilent)
            request.silent = true;
    }
    return request;
}

} // namespace launch_mode
