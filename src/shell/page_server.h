#pragma once

#include "base/glib_ownership.h"
#include "embedded_file.h"

#include <span>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace shell {

// The page's files under the shell's own scheme in one web context.
//
// Requests wait unanswered until the server is opened. The page's document is
// one of them, so until then no page script runs and nothing that the page
// names is asked for: the view can start loading the page (and the engine its
// helper processes) while the content blocker is still being compiled, and the
// page meets the blocker already in force.
class PageServer {
public:
    // Registers the scheme in `context`, which owns the server from then on:
    // the answer lives as long as the context. The files must live as long as
    // the program (they are the executable's own data).
    static PageServer& serve(WebKitWebContext* context, std::span<const embedded::File> page);

    // Answers the waiting requests in the order they came, and every later one.
    void open();
    // Answers the waiting requests, and every later one, with an error.
    void refuse();

    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

private:
    enum class Gate { Waiting, Open, Refused };

    explicit PageServer(std::span<const embedded::File> page) : page_(page) {}
    static void on_request(WebKitURISchemeRequest* request, void* data);
    void answer(WebKitURISchemeRequest* request) const;
    void release_waiting();

    std::span<const embedded::File> page_;
    Gate gate_ = Gate::Waiting;
    std::vector<base::GObjectPtr<WebKitURISchemeRequest>> waiting_;
};

} // namespace shell
