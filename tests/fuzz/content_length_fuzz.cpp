// Content-Length values: a server (or a proxy) may send anything there, and
// the download's progress total rests on the answer.
#include "engine/http/content_length.h"
#include "fuzz_support.h"

#include <charconv>
#include <optional>
#include <string>

namespace {

// The plain decimal reading with an optional "+": std::from_chars refuses
// any sign of its own for an unsigned type and reports an overflow.
std::optional<std::uint64_t> plain_decimal(std::string_view value) {
    if (value.starts_with('+'))
        value.remove_prefix(1);
    std::uint64_t number = 0;
    const char* const end = value.data() + value.size();
    auto [stop, error] = std::from_chars(value.data(), end, number);
    if (value.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return number;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view value = fuzz::as_text(data, size);
    const auto parsed = linux_setup::parse_content_length(value);
    const auto expected = plain_decimal(value);
    fuzz::check(parsed == expected,
                "the length is the plain decimal reading, and nothing for anything else",
                value.substr(0, 64));
    if (parsed) {
        // Leading zeros aside, the digits are the number written back.
        std::string_view digits = value.substr(value.starts_with('+') ? 1 : 0);
        while (digits.size() > 1 && digits.front() == '0')
            digits.remove_prefix(1);
        fuzz::check(digits == std::to_string(*parsed), "the digits are the number", value);
    }
    return 0;
}
