// The bridge's reading of a message the page posts. The page is ours, but
// whatever runs in it (a script injected through a bug, a hostile page after
// a navigation slip) can post any text at all.
#include "fuzz_support.h"
#include "shell/bridge_message.h"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>

using nlohmann::json;
using shell::BridgeMessage;

namespace {

// How deeply arrays and objects nest, counted by a SAX pass (which keeps its
// own stack, so any depth is safe to measure).
class DepthGauge : public nlohmann::json_sax<json> {
public:
    std::size_t deepest = 0;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool key(string_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    bool enter() {
        deepest = std::max(deepest, ++depth_);
        return true;
    }
    bool leave() {
        --depth_;
        return true;
    }
    std::size_t depth_ = 0;
};

// What the message must read as, from the DOM of a text within the limits.
base::Result<BridgeMessage, std::string> expected_reading(const json& request) {
    using base::fail;
    if (!request.is_object() || !request.contains("op") || !request["op"].is_string())
        return fail(std::string("malformed message"));
    const std::string& op = request["op"].get_ref<const std::string&>();
    BridgeMessage message;
    if (op == "minimize") {
        message.op = BridgeMessage::Op::Minimize;
    } else if (op == "startDragging") {
        message.op = BridgeMessage::Op::StartDragging;
    } else if (op == "invoke") {
        if (!request.contains("command") || !request["command"].is_string())
            return fail(std::string("malformed message"));
        message.command = request["command"].get<std::string>();
        message.args = request.contains("args") ? request["args"] : json::object();
    } else {
        return fail(std::string("unknown operation"));
    }
    return message;
}

void check_message(std::string_view text) {
    const auto read = shell::parse_bridge_message(text);
    if (!read)
        fuzz::check(read.error() == "malformed message" || read.error() == "unknown operation",
                    "a refusal is \"malformed message\" or \"unknown operation\"", read.error());

    if (text.size() > shell::kMaxBridgeMessageBytes) {
        fuzz::check(!read && read.error() == "malformed message",
                    "a message above 1 MiB is malformed");
        return;
    }
    DepthGauge gauge;
    if (!json::sax_parse(text.begin(), text.end(), &gauge)) {
        fuzz::check(!read && read.error() == "malformed message",
                    "a message that is not JSON is malformed", text);
        return;
    }
    if (gauge.deepest > static_cast<std::size_t>(shell::kMaxBridgeMessageDepth)) {
        fuzz::check(!read && read.error() == "malformed message",
                    "a message nested deeper than 64 levels is malformed", text.substr(0, 256));
        return;
    }
    const auto expected = expected_reading(json::parse(text.begin(), text.end()));
    fuzz::check(read.ok() == expected.ok(), "the message is read as its shape says", text);
    if (!read) {
        fuzz::check(read.error() == expected.error(), "the refusal names the problem", text);
        return;
    }
    fuzz::check(read->op == expected->op && read->command == expected->command &&
                    read->args == expected->args,
                "the message's operation, command and arguments are read unchanged", text);
}

} // namespace

// The first byte chooses how the rest is posted: as it is, as the arguments
// of a command call (so that deep or odd arguments meet a valid envelope),
// or either of those padded beyond the size limit with white space that
// leaves it valid JSON.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const unsigned mode = data[0];
    const std::string_view rest = fuzz::as_text(data + 1, size - 1);
    std::string text = (mode & 1) != 0 ? R"({"op":"invoke","command":"setup_context","args":)" +
                                             std::string(rest) + "}"
                                       : std::string(rest);
    // Rarely, since every padded message costs a megabyte.
    if ((mode & 0xF0) == 0xF0)
        text.append(shell::kMaxBridgeMessageBytes + 1, ' ');
    try {
        check_message(text);
    } catch (const std::exception& error) {
        fuzz::check(false, "reading a message never throws", error.what());
    }
    return 0;
}
