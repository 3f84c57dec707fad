// The launch-mode split of the command line. Whoever starts the program
// chooses its arguments, bytes that are not UTF-8 included.
#include "fuzz_support.h"
#include "launch_mode/launch_mode.h"

#include <exception>
#include <string>

namespace {

constexpr std::string_view kBoundary = "/ARGS";

// Length of the valid white-space character that ends just before `end`.
std::size_t white_space_ending_at(std::string_view text, std::size_t end) {
    // A UTF-8 character is at most four bytes, so lengths 1 to 4 are tried, never reaching before
    // the text; a length counts only when the character decoded from there is white space of
    // exactly that length. For U+3000 (three bytes) ending at `end`, lengths 1 and 2 start on
    // continuation bytes and decode to nothing, and length 3 matches.
    for (std::size_t length = 1; length <= 4 && length <= end; ++length) {
        if (fuzz::white_space_prefix(text.substr(end - length)) == length)
            return length;
    }
    return 0;
}

// The interpreted part: everything before the first "/ARGS" that stands
// between white space (or the ends of the text).
std::string_view expected_interpreted(std::string_view text) {
    // Every occurrence is tried in turn, so one glued to other bytes is passed over. For "a /ARGSx
    // /ARGS b" the first, at 2, is followed by 'x'; the second, at 9, has a space on each side,
    // giving "a /ARGSx " with its trailing space.
    for (std::size_t at = text.find(kBoundary); at != std::string_view::npos;
         at = text.find(kBoundary, at + 1)) {
        const std::size_t end = at + kBoundary.size();
        if ((at == 0 || white_space_ending_at(text, at) > 0) &&
            (end == text.size() || fuzz::white_space_prefix(text.substr(end)) > 0))
            return text.substr(0, at);
    }
    // With no free-standing "/ARGS" the whole text is interpreted.
    return text;
}

bool is_update_token(std::string_view token) {
    // A copy is needed to fold it; only ASCII letters are folded, so no other letter can make a
    // token match "/update".
    std::string folded(token);
    for (char& c : folded)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return folded == "/update";
}

void check_split(std::string_view text) {
    const std::string_view interpreted = launch_mode::interpreted_text(text);
    // Equal data pointers mean the result is a view at the start of the text, not a copy of it.
    fuzz::check(interpreted.data() == text.data() && interpreted.size() <= text.size(),
                "the interpreted part is a prefix of the text", text);
    fuzz::check(interpreted.size() == expected_interpreted(text).size(),
                "the interpreted part ends at the first \"/ARGS\" word", text);

    const auto tokens = launch_mode::split_tokens(interpreted);
    std::size_t covered = 0;
    for (std::string_view token : tokens) {
        fuzz::check(!token.empty(), "tokens are not empty", interpreted);
        // An offset below `covered` would mean a token overlapping or preceding the previous one,
        // so tokens must come in text order.
        fuzz::check(fuzz::is_view_into(token, interpreted) &&
                        static_cast<std::size_t>(token.data() - interpreted.data()) >= covered,
                    "tokens are pieces of the text, in order", interpreted);
        const std::size_t start = static_cast<std::size_t>(token.data() - interpreted.data());
        fuzz::check(!fuzz::holds_white_space(token), "tokens hold no white space", token);
        // The gap runs from the previous token's end to this token's start; it is empty for the
        // first token when the text starts with it.
        fuzz::check(fuzz::is_all_white_space(interpreted.substr(covered, start - covered)),
                    "only white space separates tokens", interpreted);
        covered = start + token.size();
    }
    fuzz::check(fuzz::is_all_white_space(interpreted.substr(covered)),
                "only white space follows the last token", interpreted);

    // The flags are judged against the tokens of the interpreted part only, so for "/S /ARGS
    // /UPDATE" silent must be set and update must not.
    const launch_mode::LaunchRequest request = launch_mode::parse_launch_request(text);
    bool update = false;
    bool silent = false;
    for (std::string_view token : tokens) {
        update = update || is_update_token(token);
        // /S is compared as written, unlike /UPDATE, so "/s" does not make the request silent.
        silent = silent || token == "/S";
    }
    fuzz::check((request.mode == launch_mode::LaunchMode::Update) == update,
                "update mode exactly when a token is /UPDATE in any letter case", text);
    fuzz::check(request.silent == silent, "silent exactly when a token is /S", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    // Any std::exception that escapes is turned into a failed check, so the aborting input is kept
    // like any other broken property.
    try {
        check_split(text);
    } catch (const std::exception& error) {
        fuzz::check(false, "the launch-mode split never throws", error.what());
    }
    return 0;
}
