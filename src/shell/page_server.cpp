#include "page_server.h"

#include "shell/content_type.h"
#include "shell/page_origin.h"

#include <gio/gio.h>
#include <string>
#include <webkit2/webkit2.h>

namespace shell {
namespace {

using PageFiles = std::span<const embedded::File>;

void refuse(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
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
    auto* body = new std::string(embedded::contents(*file));
    if (body->size() != file->original_size) {
        delete body;
        return refuse(request);
    }
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
        body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    std::string type(content_type_for(*path));
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // The header too, so that the page's own requests see the type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

} // namespace

void serve_page(WebKitWebContext* context, std::span<const embedded::File> page) {
    webkit_web_context_register_uri_scheme(
        context, std::string(kPageScheme).c_str(), serve_request, new PageFiles(page),
        [](gpointer data) { delete static_cast<PageFiles*>(data); });
}

} // namespace shell
