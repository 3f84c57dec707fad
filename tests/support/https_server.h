#pragma once

#include "engine/http/download_server.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace test_support {

// A way for the server to misbehave on one path.
struct HttpFault {
    std::optional<int> status;                 // answer with this status and a short body
    std::string location;                      // with a 3xx status: where to redirect
    bool send_content_length = true;           // false: no Content-Length header at all
    std::optional<std::string> content_length; // this header value instead of the real size
    // Offsets in the file, so that a request for the rest meets them too.
    std::optional<std::size_t> drop_after;  // close the connection before this byte
    std::optional<std::size_t> stall_after; // pause before this byte...
    int stall_seconds = 0;                  // ...for this long, then send the rest
    int delay_headers_seconds = 0;          // wait this long before answering at all
    bool echo_request = false;              // answer with the request line and headers
    bool ignore_range = false;              // answer a range request with the whole file
    bool wrong_content_range = false;       // a 206 states a start one byte later
    bool etag_per_request = false;          // a new ETag on every request
    std::vector<int> drop_on_requests{};    // drop only on these requests (from 1); empty: all

    static HttpFault status_code(int status);
    static HttpFault redirect(std::string location, int status = 302);
    static HttpFault without_content_length();
    static HttpFault with_content_length(std::string value);
    static HttpFault dropped_after(std::size_t bytes);
    static HttpFault stalled_after(std::size_t bytes, int seconds);
    static HttpFault echo();
    // The same fault, dropping only on the listed requests of the path.
    HttpFault dropping_only_on(std::vector<int> requests) const;
};

// One request as the server answered it.
struct ServedRequest {
    std::optional<std::string> range;
    std::optional<std::string> if_range;
    int status = 0;
    std::uint64_t sent = 0; // body bytes written
};

// A real HTTPS server (tests/support/https_server.py) on 127.0.0.1 with an
// ephemeral port and a certificate authority of its own, made fresh for
// each instance. Files are served from root(); faults are injected per
// path. The server stops when the object is destroyed. Throws
// std::runtime_error when it cannot be started.
class HttpsServer {
public:
    HttpsServer();
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string host() const; // "127.0.0.1:<port>"
    std::string url(std::string_view path) const;

    // The certificate authority that signed the server's certificate.
    const std::string& ca_pem() const { return ca_pem_; }
    std::filesystem::path ca_file() const;

    // The engine's view of this server, trusting its certificate authority.
    linux_setup::DownloadServer
    download_server(std::chrono::seconds read_timeout = std::chrono::seconds(30)) const;

    // The directory served; URL path "/a/b" is root() / "a/b".
    const std::filesystem::path& root() const { return root_; }

    // Serves `body` (or the file `source`, linked or copied) at `path`.
    void put(std::string_view path, std::string_view body) const;
    void put_file(std::string_view path, const std::filesystem::path& source) const;

    void inject(std::string_view path, const HttpFault& fault);
    void clear_faults();

    // The requests for `path` answered so far, in order. A request is
    // written down once its answer ends, which may be a moment after the
    // client has read it: this waits (up to 10 s) for at least `at_least`.
    std::vector<ServedRequest> requests(std::string_view path, std::size_t at_least = 0) const;

    // "127.0.0.1:<port>" of a port that nothing listens on: connections to
    // it are refused.
    static std::string unreachable_host();

    // The Python script, for running the server from the command line.
    static std::filesystem::path script();

private:
    void start();
    void write_faults() const;

    std::filesystem::path directory_;
    std::filesystem::path root_;
    std::string ca_pem_;
    std::string faults_json_ = "{}";
    int fault_generation_ = 0; // request numbers count anew with each change
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace test_support
