#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace launch_mode {

enum class LaunchMode { Install, Update };

// What the command line asks for. `silent` is only consulted at start-up.
struct LaunchRequest {
    LaunchMode mode = LaunchMode::Install;
    bool silent = false;
};

// The arguments after the program's name, joined with single spaces.
std::string argument_text(int argc, const char* const* argv);

// The part of `text` before the first "/ARGS" that stands as a word of its
// own; the whole text when there is none.
std::string_view interpreted_text(std::string_view text);

// `text` split at runs of Unicode white space, without empty tokens. Bytes
// that are not valid UTF-8 never count as white space.
std::vector<std::string_view> split_tokens(std::string_view text);

// Reads the launch mode and the silent request from the argument text.
LaunchRequest parse_launch_request(std::string_view text);

} // namespace launch_mode
