// The text helpers that every text bound for the page, and every os-release
// line, passes through.
#include "base/text.h"
#include "fuzz_support.h"

#include <algorithm>
#include <string>

namespace {

// Checked with NULs disallowed, so a repaired text may hold no NUL at all.
void check_utf8_repair(std::string_view bytes) {
    const std::string valid = base::to_valid_utf8(bytes);
    fuzz::check(fuzz::is_strict_utf8(valid, false), "repaired text is valid UTF-8", valid);
    fuzz::check(base::is_valid_utf8(valid), "repaired text passes the validity test", valid);
    const bool strictly_valid = fuzz::is_strict_utf8(bytes, false);
    // The validity test must also count NUL as invalid, since the strict reading here disallows
    // it.
    fuzz::check(base::is_valid_utf8(bytes) == strictly_valid,
                "the validity test agrees with RFC 3629 (NUL aside)", bytes);
    // Only text with no NUL and nothing invalid must come back byte for byte; anything else may be
    // changed.
    if (strictly_valid)
        fuzz::check(valid == bytes, "valid text is left unchanged", bytes);
}

// Invalid bytes are stepped over one at a time, so every valid character anywhere in the input is
// compared with the table.
void check_white_space_table(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const auto decoded = fuzz::decode_utf8(bytes.substr(at));
        if (decoded) {
            const char32_t c = decoded->code_point;
            fuzz::check(base::is_white_space(c) == fuzz::is_unicode_white_space(c),
                        "is_white_space is Unicode's White_Space", bytes.substr(at, 4));
        }
        at += decoded ? decoded->length : 1;
    }
}

// Expects strict UTF-8 (NULs allowed), which the caller ensures; `decoded` is used unchecked. For
// " a b " the first non-space is at 1 and the last ends at 4, giving "a b"; text of white space
// alone gives the empty piece.
void check_trim(std::string_view text) {
    // The piece from the first character that is not white space to the end
    // of the last one.
    std::size_t first = std::string_view::npos;
    std::size_t last_end = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = fuzz::decode_utf8(text.substr(at));
        if (!fuzz::is_unicode_white_space(decoded->code_point)) {
            first = std::min(first, at);
            last_end = at + decoded->length;
        }
        at += decoded->length;
    }
    const std::string_view expected =
        first == std::string_view::npos ? std::string_view() : text.substr(first, last_end - first);
    const std::string trimmed = base::trim_whitespace(text);
    fuzz::check(trimmed == expected, "trimming removes exactly the white space at both ends", text);
    // Trimming its own result must change nothing.
    fuzz::check(base::trim_whitespace(trimmed) == trimmed, "trimming is idempotent", trimmed);
}

// Pieces must be found in order with only white space around them; the first may come at the very
// start, but later ones need at least one white-space character before them.
void check_unicode_split(std::string_view bytes) {
    const auto pieces = base::split_unicode_space(bytes);
    std::size_t covered = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string& piece = pieces[i];
        fuzz::check(!piece.empty(), "split pieces are not empty", bytes);
        fuzz::check(!fuzz::holds_white_space(piece), "split pieces hold no white space", piece);
        std::size_t at = covered;
        // Skips the white space that follows the previous piece, or the leading white space before
        // the first.
        while (const std::size_t space = fuzz::white_space_prefix(bytes.substr(at)))
            at += space;
        fuzz::check(i == 0 || at > covered, "white space separates split pieces", bytes);
        fuzz::check(bytes.substr(at).starts_with(piece), "only white space separates split pieces",
                    bytes);
        covered = at + piece.size();
    }
    fuzz::check(fuzz::is_all_white_space(bytes.substr(covered)),
                "only white space follows the last piece", bytes);
}

// Splitting "a\n\nb" must give "a", "", "b", and empty text one empty piece, so joining with '\n'
// gives the bytes back exactly.
void check_split(std::string_view bytes) {
    const auto pieces = base::split(bytes, '\n');
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        joined += (i == 0 ? "" : "\n") + pieces[i];
    fuzz::check(joined == bytes, "split pieces join back into the text", bytes);
    fuzz::check(pieces.size() ==
                    static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1,
                "split keeps empty pieces", bytes);
}

void check_lower(std::string_view text) {
    const std::string lowered = base::unicode_lower(text);
    fuzz::check(fuzz::is_strict_utf8(lowered, true), "lower-cased text is UTF-8", lowered);
    // NUL has no case, so lower-casing may neither drop nor add one.
    fuzz::check(std::count(lowered.begin(), lowered.end(), '\0') ==
                    std::count(text.begin(), text.end(), '\0'),
                "lower-casing keeps every NUL", text);
}

} // namespace

// The first four checks take any bytes at all, invalid UTF-8 included.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    check_utf8_repair(bytes);
    check_white_space_table(bytes);
    check_unicode_split(bytes);
    check_split(bytes);
    // Trimming and lower-casing take UTF-8 text (NULs allowed) only.
    if (fuzz::is_strict_utf8(bytes, true)) {
        check_trim(bytes);
        check_lower(bytes);
    }
    return 0;
}
