// The argument readers of the page's commands, on any JSON value the bridge
// could hand them as a call's arguments.
#include "commands/command_args.h"
#include "fuzz_support.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <string>

using nlohmann::json;

namespace {

// An error passes as either the exact missing-key text, or the invalid-args prefix naming the key
// and command followed by at least one more character.
void check_error(std::string_view error, std::string_view command, std::string_view key) {
    const std::string missing =
        "command " + std::string(command) + " missing required key " + std::string(key);
    const std::string invalid =
        "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
    fuzz::check(error == missing || (error.starts_with(invalid) && error.size() > invalid.size()),
                "an argument error is the missing-key text or starts with \"invalid args\" and "
                "names the key and the command",
                error);
    // The error must stay UTF-8 even though the JSON it describes is arbitrary.
    fuzz::check(fuzz::is_strict_utf8(error, false), "an argument error is UTF-8", error);
}

void check_string_arg(const json& args, std::string_view command, std::string_view key) {
    const auto read = setup::read_string_arg(args, command, key);
    // The value is looked up only on an object; for any other args it stays null, so a read cannot
    // succeed.
    const json* value = args.is_object() && args.contains(key) ? &args[std::string(key)] : nullptr;
    if (read) {
        fuzz::check(value != nullptr && value->is_string() && *value == *read,
                    "a string argument is the string under its key", *read);
        return;
    }
    check_error(read.error(), command, key);
    // A refusal is allowed only when the key is absent or holds a non-string.
    fuzz::check(value == nullptr || !value->is_string(), "a string under the key is never refused",
                read.error());
}

void check_options_arg(const json& args) {
    constexpr std::string_view kCommand = "start_install";
    constexpr std::string_view kKey = "options";
    const auto read = setup::read_install_options_arg(args, kCommand, kKey);
    const json* value =
        args.is_object() && args.contains(kKey) ? &args[std::string(kKey)] : nullptr;
    if (!read) {
        check_error(read.error(), kCommand, kKey);
        return;
    }
    // A successful read with no options is allowed only for null args, or an object whose key is
    // missing or null.
    if (!read->has_value()) {
        fuzz::check(args.is_null() || (args.is_object() && (value == nullptr || value->is_null())),
                    "no options only when they are absent or null");
        return;
    }
    const setup::InstallOptions& options = **read;
    fuzz::check(value != nullptr, "options come from the key");
    // An array is accepted only with exactly two elements, the directory then the flag; anything
    // else accepted must be an object holding both members.
    if (value->is_array()) {
        fuzz::check(value->size() == 2 && (*value)[0] == options.installDir &&
                        (*value)[1] == options.desktopShortcut,
                    "the array form is exactly the directory and the flag", value->dump());
    } else {
        fuzz::check(value->is_object() && value->contains("installDir") &&
                        (*value)["installDir"] == options.installDir &&
                        value->contains("desktopShortcut") &&
                        (*value)["desktopShortcut"] == options.desktopShortcut,
                    "the object form holds both members", value->dump());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    // The bridge reads the page's message the same way before it hands the
    // arguments on.
    const json args = json::parse(text.begin(), text.end(), nullptr, false);
    // Parsing without exceptions marks invalid JSON as discarded; only well-formed values reach
    // the readers.
    if (args.is_discarded())
        return 0;
    try {
        // The same args go through all three readers, each under its own command and key.
        check_string_arg(args, "choose_install_dir", "current");
        check_string_arg(args, "free_space", "path");
        check_options_arg(args);
    } catch (const std::exception& error) {
        fuzz::check(false, "the argument readers never throw", error.what());
    }
    return 0;
}
