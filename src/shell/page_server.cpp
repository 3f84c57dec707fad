#include "page_server.h"

#include "engine/glib_ownership.h"
#include "shell/content_type.h"
#include "shell/page_origin.h"

#include <gio/gio.h>
#include <memory>
#include <string>
#include <webkit2/webkit2.h>

namespace shell {
namespace {

using linux_setup::adopt;
using linux_setup::GBytesPtr;
using linux_setup::GErrorPtr;
using linux_setup::GObjectPtr;
using PageFiles = std::span<const embedded::File>;

void refuse(WebKitURISchemeRequest* request) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found"));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
    const PageFiles& page = *static_cast<const PageFiles*>(data);
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri.starts_with(std::string(kPageOrigin) + "/"))
        return refuse(request);
    const char* request_path = webkit_uri_scheme_request_get_path(request);
    auto path = page_file_path(request_path != nullptr ? request_path : "");
    const embedded::File* file = nullptr;
    if (path) {
        // Tables built with a root hold the paths without their leading slash.
        file = embedded::find(page, *path);
        if (file == nullptr)
            file = embedded::find(page, std::string_view(*path).substr(1));
    }
    if (file == nullptr)
        return refuse(request);
    auto body = std::make_unique<std::string>(embedded::contents(*file));
    if (body->size() != file->original_size)
        return refuse(request);
    std::string* text = body.get();
    GBytesPtr bytes(g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); },
        body.release()));
    GObjectPtr<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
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

} // namespace

void serve_page(WebKitWebContext* context, std::span<const embedded::File> page) {
    webkit_web_context_register_uri_scheme(
        context, std::string(kPageScheme).c_str(), serve_request, new PageFiles(page),
        [](gpointer data) { delete static_cast<PageFiles*>(data); });
}

} // namespace shell
