/*
 * Serves the embedded page files under the shell's scheme, behind a three-state gate. serve()
 * registers on_request with the web context, which owns the server and deletes it through the
 * destroy notify. Until open() or refuse() is called, every request is retained in waiting_. The
 * first of those two calls fixes the gate for good and replays the waiting requests. Once the gate
 * is open, answer() maps each URI to an embedded file and returns its bytes with a content type.
 */
#include "page_server.h"

#include "shell/content_type.h"
#include "shell/page_origin.h"

#include <gio/gio.h>
#include <memory>
#include <string>
#include <utility>
#include <webkit2/webkit2.h>

namespace shell {
namespace {

using base::adopt;
using base::GBytesPtr;
using base::GErrorPtr;
using base::GObjectPtr;
using base::retain;

// Finishes the request with a GIO error, so the load fails in the engine instead of waiting.
void refuse_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, code, text));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

} // namespace

PageServer& PageServer::serve(WebKitWebContext* context, std::span<const embedded::File> page) {
    // Allocated on the heap and not freed here: the destroy notify frees it when the context lets
    // go of the scheme handler.
    auto* server = new PageServer(page);
    webkit_web_context_register_uri_scheme(
        context, std::string(kPageScheme).c_str(), &PageServer::on_request, server,
        [](gpointer data) { delete static_cast<PageServer*>(data); });
    return *server;
}

void PageServer::open() {
    // Only the first call to open() or refuse() takes effect; any later call returns here.
    if (gate_ != Gate::Waiting)
        return;
    gate_ = Gate::Open;
    release_waiting();
}

void PageServer::refuse() {
    if (gate_ != Gate::Waiting)
        return;
    gate_ = Gate::Refused;
    release_waiting();
}

void PageServer::release_waiting() {
    // Answering may run the engine's code, which may ask for more; those see
    // the gate's new state.
    std::vector<GObjectPtr<WebKitURISchemeRequest>> waiting = std::exchange(waiting_, {});
    // Each request is replayed through on_request, in the order it arrived, so it meets the gate's
    // new state.
    for (const auto& request : waiting)
        on_request(request.get(), this);
}

void PageServer::on_request(WebKitURISchemeRequest* request, void* data) {
    auto& server = *static_cast<PageServer*>(data);
    switch (server.gate_) {
    case Gate::Waiting:
        // A reference is kept so the request survives until the gate changes.
        server.waiting_.push_back(retain(request));
        return;
    case Gate::Refused:
        return refuse_request(request, G_IO_ERROR_PERMISSION_DENIED, "The page is not served");
    case Gate::Open:
        return server.answer(request);
    }
}

void PageServer::answer(WebKitURISchemeRequest* request) const {
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    // Only the page origin's own host is served; other hosts under the scheme get not found.
    if (!uri.starts_with(std::string(kPageOrigin) + "/"))
        return refuse_request(request, G_IO_ERROR_NOT_FOUND, "Not found");
    const char* request_path = webkit_uri_scheme_request_get_path(request);
    auto path = page_file_path(request_path != nullptr ? request_path : "");
    const embedded::File* file = nullptr;
    if (path) {
        // Tables built with a root hold the paths without their leading slash.
        file = embedded::find(page_, *path);
        if (file == nullptr)
            file = embedded::find(page_, std::string_view(*path).substr(1));
    }
    if (file == nullptr)
        return refuse_request(request, G_IO_ERROR_NOT_FOUND, "Not found");
    // The decoded contents must match the recorded original size; on a mismatch the request is
    // refused as not found.
    auto body = std::make_unique<std::string>(embedded::contents(*file));
    if (body->size() != file->original_size)
        return refuse_request(request, G_IO_ERROR_NOT_FOUND, "Not found");
    // The string passes to the GBytes, which deletes it when its last reference goes, so the
    // stream can still read it after this function returns.
    std::string* text = body.get();
    GBytesPtr bytes(g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); },
        body.release()));
    GObjectPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    // Here path holds a value, because file is only non-null when path does.
    std::string type(content_type_for(*path));
    GObjectPtr<WebKitURISchemeResponse> response = adopt(webkit_uri_scheme_response_new(
        stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    // The header too, so that the page's own requests see the type. The
    // response takes the headers over.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

} // namespace shell
