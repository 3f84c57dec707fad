/*
 * Reads a command's JSON arguments into typed values and reports problems as failure text instead
 * of throwing. lookup finds the key, as_string and as_bool check the type, and install options are
 * accepted either as an object or as a two-element array. Type and shape problems are wrapped by
 * invalid_args_error with the command and key; an absent required string gets missing_key_error
 * instead.
 */
#include "commands/command_args.h"

namespace setup {
namespace {

using base::fail;
using base::Result;

// How a value is named in a reason: its kind and, for scalars, the value.
std::string describe(const nlohmann::json& value) {
    // true gives "boolean `true`", 5 gives "integer `5`", and an array gives "sequence" without
    // its contents.
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
        // dump() adds the quotes and escapes, so "x" appears as string "x".
        return "string " + value.dump();
    case nlohmann::json::value_t::array:
        return "sequence";
    case nlohmann::json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
    return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// The value under `key`: nothing when absent, a reason text when the
// arguments are not an object at all.
Result<const nlohmann::json*, std::string> lookup(const nlohmann::json& args,
                                                  std::string_view key) {
    // Null arguments count as no arguments: every key is absent, which is not an error here.
    if (args.is_null())
        return static_cast<const nlohmann::json*>(nullptr);
    if (!args.is_object())
        return fail(invalid_type(args, "a map of arguments"));
    auto found = args.find(key);
    // The pointer refers into `args`, so it is valid only while `args` lives.
    return found == args.end() ? nullptr : &*found;
}

Result<std::string, std::string> as_string(const nlohmann::json& value) {
    if (!value.is_string())
        return fail(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Result<bool, std::string> as_bool(const nlohmann::json& value) {
    if (!value.is_boolean())
        return fail(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

constexpr std::string_view kOptionsShape = "struct InstallOptions";

// The types of both fields are checked before either is checked for presence, so {"installDir": 5}
// reports the invalid type rather than the missing desktopShortcut. Other keys are ignored.
Result<InstallOptions, std::string> options_from_object(const nlohmann::json& object) {
    InstallOptions options;
    auto dir = object.find("installDir");
    auto shortcut = object.find("desktopShortcut");
    if (dir != object.end()) {
        auto text = as_string(*dir);
        if (!text)
            return fail(text.error());
        options.installDir = std::move(text.value());
    }
    if (shortcut != object.end()) {
        auto flag = as_bool(*shortcut);
        if (!flag)
            return fail(flag.error());
        options.desktopShortcut = flag.value();
    }
    if (dir == object.end())
        return fail(std::string("missing field `installDir`"));
    if (shortcut == object.end())
        return fail(std::string("missing field `desktopShortcut`"));
    return options;
}

// The positional form is [installDir, desktopShortcut]. ["a"] gives "invalid length 1, expected
// struct InstallOptions with 2 elements"; three elements give the "fewer elements" text.
Result<InstallOptions, std::string> options_from_array(const nlohmann::json& array) {
    if (array.size() < 2)
        return fail("invalid length " + std::to_string(array.size()) + ", expected " +
                    std::string(kOptionsShape) + " with 2 elements");
    if (array.size() > 2)
        return fail("invalid length " + std::to_string(array.size()) +
                    ", expected fewer elements in array");
    auto text = as_string(array[0]);
    if (!text)
        return fail(text.error());
    auto flag = as_bool(array[1]);
    if (!flag)
        return fail(flag.error());
    return InstallOptions{std::move(text.value()), flag.value()};
}

} // namespace

// The absent-key text is not wrapped by invalid_args_error.
std::string missing_key_error(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

// ("install", "options", "missing field `installDir`") gives "invalid args `options` for command
// `install`: missing field `installDir`".
std::string invalid_args_error(std::string_view command, std::string_view key,
                               std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

Result<std::string, std::string> read_string_arg(const nlohmann::json& args,
                                                 std::string_view command, std::string_view key) {
    auto value = lookup(args, key);
    if (!value)
        return fail(invalid_args_error(command, key, value.error()));
    // The arguments were null or lacked the key.
    if (value.value() == nullptr)
        return fail(missing_key_error(command, key));
    auto text = as_string(*value.value());
    if (!text)
        return fail(invalid_args_error(command, key, text.error()));
    return std::move(text.value());
}

Result<std::optional<InstallOptions>, std::string>
read_install_options_arg(const nlohmann::json& args, std::string_view command,
                         std::string_view key) {
    auto value = lookup(args, key);
    if (!value)
        return fail(invalid_args_error(command, key, value.error()));
    const nlohmann::json* options = value.value();
    // Options are optional: when they are absent or null the result is success with an empty
    // optional.
    if (options == nullptr || options->is_null())
        return std::optional<InstallOptions>();
    // Any value other than an object or an array fails; a string "x" gives "invalid type: string
    // "x", expected struct InstallOptions".
    Result<InstallOptions, std::string> read =
        options->is_object() ? options_from_object(*options)
        : options->is_array()
            ? options_from_array(*options)
            : Result<InstallOptions, std::string>(fail(invalid_type(*options, kOptionsShape)));
    if (!read)
        return fail(invalid_args_error(command, key, read.error()));
    return std::optional<InstallOptions>(std::move(read.value()));
}

} // namespace setup
