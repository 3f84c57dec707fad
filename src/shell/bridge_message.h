#pragma once

#include "base/result.h"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace shell {

// One message the page's bridge script posted: a command call or a window
// operation.
struct BridgeMessage {
    enum class Op { Invoke, Minimize, StartDragging };

    Op op = Op::Invoke;
    std::string command; // Invoke only
    nlohmann::json args; // Invoke only: the message's "args", an empty object when absent
};

// Limits on what the page may post. Anything beyond them is refused before
// it is parsed, so a hostile page can neither exhaust memory nor the stack.
inline constexpr std::size_t kMaxBridgeMessageBytes = 1024 * 1024;
// Nesting of arrays and objects, the message's own envelope included.
inline constexpr int kMaxBridgeMessageDepth = 64;

// Reads the JSON text of one message: {"op": "invoke", "command": <text>,
// "args": <any>} or {"op": "minimize"} or {"op": "startDragging"}. Fails
// with "malformed message" for text that is too large, nested too deeply, not
// JSON or not of that shape, and with "unknown operation" for another "op".
base::Result<BridgeMessage, std::string> parse_bridge_message(std::string_view text);

} // namespace shell
