/*
 * Turns one JSON text posted by the page into a BridgeMessage. Size and nesting are checked on the
 * raw text first by a cheap scan that tracks strings and escapes, so the parser never sees
 * oversized or deeply nested input. The parser runs without exceptions. The "op" field then
 * selects minimize, startDragging or invoke, and invoke also needs a string "command" and may
 * carry "args". Each failure is one of two fixed texts.
 */
#include "shell/bridge_message.h"

#include <utility>

namespace shell {
namespace {

constexpr const char* kMalformed = "malformed message";
constexpr const char* kUnknownOperation = "unknown operation";

// Whether arrays and objects nest deeper than `limit` anywhere in `text`.
// Exact for valid JSON; for anything else the parser refuses the text anyway.
bool nested_deeper_than(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        // Brackets inside strings must not count, so string contents are skipped, with a backslash
        // hiding the next character.
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 64, the 65th unclosed opening bracket returns true at once.
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            // Depth can go negative only on unbalanced text, which is not JSON and which the
            // parser refuses afterwards.
            --depth;
        }
    }
    return false;
}

} // namespace

base::Result<BridgeMessage, std::string> parse_bridge_message(std::string_view text) {
    using base::fail;
    if (text.size() > kMaxBridgeMessageBytes || nested_deeper_than(text, kMaxBridgeMessageDepth))
        return fail(std::string(kMalformed));
    // With exceptions off, text that is not JSON yields a discarded value, which is not an object
    // and is refused below.
    nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
    if (!request.is_object())
        return fail(std::string(kMalformed));
    auto op = request.find("op");
    if (op == request.end() || !op->is_string())
        return fail(std::string(kMalformed));

    BridgeMessage message;
    const std::string& name = op->get_ref<const std::string&>();
    if (name == "minimize") {
        message.op = BridgeMessage::Op::Minimize;
    } else if (name == "startDragging") {
        message.op = BridgeMessage::Op::StartDragging;
    } else if (name == "invoke") {
        auto command = request.find("command");
        if (command == request.end() || !command->is_string())
            return fail(std::string(kMalformed));
        // The parsed request is local, so the command string and the args are moved out instead of
        // copied.
        message.command = std::move(command->get_ref<std::string&>());
        auto args = request.find("args");
        // A missing "args" becomes an empty object; one that is present is kept whatever its type,
        // null included.
        message.args = args != request.end() ? std::move(*args) : nlohmann::json::object();
    } else {
        return fail(std::string(kUnknownOperation));
    }
    return message;
}

} // namespace shell
