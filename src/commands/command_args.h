#pragma once

#include "base/result.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace setup {

// The options of start_install as the page sends them.
struct InstallOptions {
    std::string installDir;
    bool desktopShortcut = false;
};

// Argument reading for the page's commands. Each reader checks one key of the
// call's argument object and fails with the text the page receives, before
// the command does any work.
//
// A missing key: "command <command> missing required key <key>".
// A value of the wrong shape: "invalid args `<key>` for command `<command>`: <reason>".

base::Result<std::string, std::string>
read_string_arg(const nlohmann::json& args, std::string_view command, std::string_view key);

// Absent or null: no options. An object with both keys (others ignored), or
// an array of exactly the directory and the flag.
base::Result<std::optional<InstallOptions>, std::string>
read_install_options_arg(const nlohmann::json& args, std::string_view command,
                         std::string_view key);

std::string missing_key_error(std::string_view command, std::string_view key);
std::string invalid_args_error(std::string_view command, std::string_view key,
                               std::string_view reason);

} // namespace setup
