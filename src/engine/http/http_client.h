#pragma once

#include "base/result.h"
#include "engine/http/download_server.h"

#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace linux_setup {

// Why a GET did not complete.
struct HttpFailure {
    std::string message;    // the client's description; empty when a handler stopped it
    bool timed_out = false; // no data within the read time-out, or no connection in time
    bool in_body = false;   // the final response's body had started
    bool stopped_by_handler = false;
    bool cancelled = false; // the caller's stop was requested
    bool responded = false; // a status line arrived: the server was reached
    long status = 0;        // the error status (400 or above) that failed it
    long last_status = 0;   // the status of the last response begun, whatever it was
};

// The head of the final response, as far as a download needs it.
struct ResponseHead {
    long status = 0;
    std::optional<std::string> content_length{};
    std::optional<std::string> content_range{};
    std::optional<std::string> etag{};
    std::optional<std::string> last_modified{};
};

// Called with the raw Content-Length value (if any) of the final response,
// once its headers are complete and before any of its body. Returning false
// stops the transfer.
using ResponseStartHandler = std::function<bool(const std::optional<std::string>& content_length)>;

// Like ResponseStartHandler, with the whole head.
using ResponseHeadHandler = std::function<bool(const ResponseHead& head)>;

// Called with each piece of the body as it arrives. Returning false stops
// the transfer.
using BodyHandler = std::function<bool(std::span<const unsigned char> piece)>;

// Sends one GET with the program's HTTP settings: its own User-Agent, a 10 s
// connection time-out, the server's read time-out, at most 5 redirects (to
// HTTPS only), no proxy whatever the environment says, the built-in trust
// list plus the server's extra certificates and nothing from the system
// store. A status of 400 or above fails with "<URL>: status code <N>".
// Each call uses a fresh client. A stop requested through `stop` ends the
// transfer within a second, even while no data arrives.
base::Result<void, HttpFailure> http_get(const DownloadServer& server, const std::string& url,
                                         const ResponseStartHandler& on_start,
                                         const BodyHandler& on_body, std::stop_token stop = {});

// The same GET with extra request header lines (such as "Range: bytes=10-").
base::Result<void, HttpFailure> http_get(const DownloadServer& server, const std::string& url,
                                         const std::vector<std::string>& request_headers,
                                         const ResponseHeadHandler& on_head,
                                         const BodyHandler& on_body, std::stop_token stop = {});

} // namespace linux_setup
