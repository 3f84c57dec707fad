// The message protocol between the page's bridge script and the shell. The
// page posts JSON text; every answer goes back as JSON text {ok, value} or
// {ok, error}; events run in the page as one script per batch.
#include "shell/page_bridge.h"

#include "base/glib_ownership.h"
#include "embedded_file.h"
#include "shell/bridge_message.h"

#include <type_traits>
#include <utility>
#include <webkit2/webkit2.h>

namespace shell_scripts {
// The embedded script table that create() searches by name for the bridge script.
extern const std::span<const embedded::File> scripts;
}

namespace shell {
namespace {

using base::adopt;
using base::GCharPtr;
using base::GObjectPtr;
using base::OwnedBy;
using base::retain;

// The channel name the bridge script posts to. The signal detail below must carry the same name,
// or on_script_message is never called.
constexpr const char* kMessageChannel = "setupShell";
constexpr const char* kMessageSignal = "script-message-with-reply-received::setupShell";

// The JSON type of command answers; it keeps the members in their order.
using AnswerJson = std::decay_t<decltype(std::declval<setup::CommandResult&>().value())>;

// One answer owed to the page. The page's promise settles when it is given;
// if the command never answers, dropping the reply lets the engine reject it.
class PendingReply {
public:
    // Takes its own references to the reply and the JS context, so the answer can be given from a
    // command callback after on_script_message has returned.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(retain(context)) {}

    void resolve(AnswerJson value) {
        AnswerJson envelope = AnswerJson::object();
        envelope["ok"] = true;
        envelope["value"] = std::move(value);
        answer(envelope);
    }
    void reject(const std::string& error) {
        AnswerJson envelope = AnswerJson::object();
        envelope["ok"] = false;
        envelope["error"] = error;
        answer(envelope);
    }

private:
    // Only the first answer is sent, so the promise settles once even if a command answers twice.
    // The envelope is dumped compactly, with invalid UTF-8 replaced rather than thrown, and
    // returned as a JS string. For example, reject("malformed message") sends
    // {"ok":false,"error":"malformed message"}.
    void answer(const AnswerJson& envelope) {
        if (answered_)
            return;
        answered_ = true;
        std::string text = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        GObjectPtr<JSCValue> value = adopt(jsc_value_new_string(context_.get(), text.c_str()));
        webkit_script_message_reply_return_value(reply_.get(), value.get());
    }

    OwnedBy<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply_;
    GObjectPtr<JSCContext> context_;
    bool answered_ = false;
};

// Builds one script that calls the page's deliver function for each event in order. Each event
// becomes a two-element array [name, payload], with the payload passed as a string. A listener
// that throws is caught, so the rest of the batch still runs. If the page has not defined the
// function, the whole batch is dropped.
std::string delivery_script(const std::vector<PendingEvent>& batch) {
    nlohmann::json list = nlohmann::json::array();
    for (const PendingEvent& event : batch)
        list.push_back({event.name, event.payload});
    return "(() => { const deliver = window.__setupShellDeliver; if (!deliver) return;"
           " for (const [name, payload] of " +
           list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           ") { try { deliver(name, payload); } catch (error) {} } })();";
}

} // namespace

// Held behind a unique_ptr so its address stays fixed: that address is the signal handler's data,
// and the destructor disconnects by it.
struct PageBridge::Parts {
    BridgeTargets targets;
    GObjectPtr<WebKitUserContentManager> content;
};

namespace {

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* message_reply, gpointer data) {
    PageBridge::Parts& parts = *static_cast<PageBridge::Parts*>(data);
    // Shared because a command may answer after this call returns. Every branch below either
    // answers the reply or hands it on.
    auto reply = std::make_shared<PendingReply>(message_reply, jsc_value_get_context(message));
    if (!jsc_value_is_string(message)) {
        reply->reject("malformed message");
        return TRUE;
    }
    // jsc_value_to_string returns an owned copy. A null result is parsed as an empty message, and
    // the text is freed before any command runs.
    GCharPtr text(jsc_value_to_string(message));
    auto parsed = parse_bridge_message(text ? std::string_view(text.get()) : std::string_view());
    text.reset();
    if (!parsed) {
        reply->reject(parsed.error());
        return TRUE;
    }
    BridgeMessage& request = parsed.value();
    switch (request.op) {
    case BridgeMessage::Op::Invoke:
        // The callback holds a copy of the reply, which keeps it alive until the command answers;
        // a successful value is moved into the envelope.
        parts.targets.commands(request.command, request.args, [reply](setup::CommandResult result) {
            if (result.ok())
                reply->resolve(std::move(result).value());
            else
                reply->reject(result.error());
        });
        break;
    case BridgeMessage::Op::Minimize:
        parts.targets.minimize();
        // Window actions do their work at once and answer with null as the value.
        reply->resolve(nullptr);
        break;
    case BridgeMessage::Op::StartDragging:
        parts.targets.start_dragging();
        reply->resolve(nullptr);
        break;
    }
    // TRUE marks the message as handled; its reply has been given or is held by a pending command.
    return TRUE;
}

} // namespace

// Returns null when bridge.js is absent from the embedded table or the channel cannot be
// registered. The script is injected into the top frame at document start, so it is in place
// before any page script runs.
std::unique_ptr<PageBridge> PageBridge::create(BridgeTargets targets) {
    auto parts = std::make_unique<Parts>();
    parts->targets = std::move(targets);
    parts->content = adopt(webkit_user_content_manager_new());
    const embedded::File* bridge = embedded::find(shell_scripts::scripts, "bridge.js");
    if (bridge == nullptr)
        return nullptr;
    std::string source = embedded::contents(*bridge);
    OwnedBy<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(parts->content.get(), script.get());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            parts->content.get(), kMessageChannel, nullptr))
        return nullptr;
    // Passes the Parts pointer as handler data; ~PageBridge disconnects by this same pointer.
    g_signal_connect(parts->content.get(), kMessageSignal, G_CALLBACK(on_script_message),
                     parts.get());
    return std::unique_ptr<PageBridge>(new PageBridge(std::move(parts)));
}

PageBridge::PageBridge(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

PageBridge::~PageBridge() {
    // The web view may hold the content manager longer than this object.
    g_signal_handlers_disconnect_by_data(parts_->content.get(), parts_.get());
}

WebKitUserContentManager* PageBridge::content_manager() const {
    return parts_->content.get();
}

void PageBridge::deliver(WebKitWebView* view, const std::vector<PendingEvent>& batch) {
    std::string script = delivery_script(batch);
    // No callback is given, so the result of the script and any error it raises are not reported
    // back.
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

} // namespace shell
