#pragma once

#include "commands/shell_services.h"
#include "shell/main_thread_events.h"

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

// Serves one command call from the page; `reply` is called once, on the main thread.
using CommandHandler = std::function<void(const std::string& command, const nlohmann::json& args,
                                          setup::CommandReply)>;

// Where the page's messages go.
struct BridgeTargets {
    CommandHandler commands;
    std::function<void()> minimize;
    std::function<void()> start_dragging;
};

// The page's side of the shell: the bridge script injected into every page
// the content manager serves, the message channel it posts to, and the
// answers that go back. Every message is answered exactly once.
class PageBridge {
public:
    // Nothing when the script or the channel could not be set up.
    static std::unique_ptr<PageBridge> create(BridgeTargets targets);
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    // The content manager to build the web view with.
    WebKitUserContentManager* content_manager() const;

    // Hands events to the page's listeners, in the order given.
    static void deliver(WebKitWebView* view, const std::vector<PendingEvent>& batch);

    struct Parts;

private:
    explicit PageBridge(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

} // namespace shell
