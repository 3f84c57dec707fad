#pragma once

#include "base/result.h"
#include "engine/http/download_server.h"

#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

namespace linux_setup {

// Why a GET did not complete.
struct HttpFailure {
    std::string message;    // the client's description; empty when a handler stopped it
    bool timed_out = false; // no data within the read time-out, or no connection in time
    bool in_body = false;   // the final response's body had started
    bool stopped_by_handler = false;
    bool cancelled = false; // the caller's stop was requested
};

// Called with the raw Content-Length value (if any) of the final response,
// once its headers are complete and before any of its body. Returning false
// stops the transfer.
using ResponseStartHandler = std::function<bool(const std::optional<std::string>& content_length)>;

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

} // namespace linux_setup
