// One GET through libcurl with the program's fixed settings. The body is
// handed on piece by piece as it arrives; nothing is buffered here.
#include "engine/http/http_client.h"

#include "base/text.h"
#include "engine/http/trust_store.h"
#include "product.h"

#include <chrono>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <string_view>

namespace linux_setup {
namespace {

constexpr long kConnectTimeoutSeconds = 10;
constexpr long kMaxRedirects = 5;
constexpr long kReceiveBufferBytes = 64 * 1024;

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct HeaderListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;

EasyHandle new_easy_handle() {
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return EasyHandle(curl_easy_init());
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// What one transfer has seen so far; curl's callbacks share it.
struct Transfer {
    const ResponseHeadHandler& on_start;
    const BodyHandler& on_body;
    std::chrono::steady_clock::duration read_timeout;
    std::stop_token stop;
    curl_slist* request_headers = nullptr;
    std::chrono::steady_clock::time_point last_data = std::chrono::steady_clock::now();

    // Reads are timed from the first established connection on; until then
    // the connection time-out applies.
    bool connected = false;

    // The response whose headers are being read (each redirect starts anew).
    ResponseHead head{};
    bool responded = false;

    bool started = false;
    long failed_status = 0;
    bool stopped_by_handler = false;
    bool read_timed_out = false;
    bool cancelled = false;

    bool start() {
        started = true;
        if (!on_start(head)) {
            stopped_by_handler = true;
            return false;
        }
        return true;
    }
};

long status_of(std::string_view status_line) {
    std::size_t space = status_line.find(' ');
    if (space == std::string_view::npos)
        return 0;
    long status = 0;
    for (char c : status_line.substr(space + 1, 3)) {
        if (c < '0' || c > '9')
            return 0;
        status = status * 10 + (c - '0');
    }
    return status;
}

std::optional<std::string>* head_field(ResponseHead& head, std::string_view name) {
    if (base::equal_ignoring_ascii_case(name, "content-length"))
        return &head.content_length;
    if (base::equal_ignoring_ascii_case(name, "content-range"))
        return &head.content_range;
    if (base::equal_ignoring_ascii_case(name, "etag"))
        return &head.etag;
    if (base::equal_ignoring_ascii_case(name, "last-modified"))
        return &head.last_modified;
    return nullptr;
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    transfer.last_data = std::chrono::steady_clock::now();
    if (line.starts_with("HTTP/")) {
        transfer.head = ResponseHead{status_of(trim(line))};
        transfer.responded = true;
    } else if (trim(line).empty()) {
        // End of one response's headers. Error statuses are never redirected,
        // so their body is of no interest.
        if (transfer.head.status >= 400) {
            transfer.failed_status = transfer.head.status;
            return 0;
        }
    } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view name = trim(line.substr(0, colon));
        std::string value(trim(line.substr(colon + 1)));
        if (std::optional<std::string>* field = head_field(transfer.head, name); field && !*field)
            *field = std::move(value);
    }
    return size * count;
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.last_data = std::chrono::steady_clock::now();
    if (transfer.stop.stop_requested()) {
        transfer.cancelled = true;
        return 0;
    }
    if (!transfer.started && !transfer.start())
        return 0;
    std::span<const unsigned char> piece(reinterpret_cast<const unsigned char*>(data),
                                         size * count);
    if (!transfer.on_body(piece)) {
        transfer.stopped_by_handler = true;
        return 0;
    }
    return size * count;
}

// Called once a connection (with its TLS handshake) is ready for the request.
int on_connected(void* user, char*, char*, int, int) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.connected = true;
    transfer.last_data = std::chrono::steady_clock::now();
    return CURL_PREREQFUNC_OK;
}

// curl has no time-out for a single read, only for whole transfers and for
// average speeds; this one watches the time since data last arrived.
// curl calls it at least once a second, so it also notices a requested stop
// while the server sends nothing.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.stop.stop_requested()) {
        transfer.cancelled = true;
        return 1;
    }
    if (transfer.connected &&
        std::chrono::steady_clock::now() - transfer.last_data > transfer.read_timeout) {
        transfer.read_timed_out = true;
        return 1;
    }
    return 0;
}

std::string read_timeout_text(std::chrono::seconds timeout) {
    return "Operation timed out: no data received within " + std::to_string(timeout.count()) +
           (timeout.count() == 1 ? " second" : " seconds");
}

// The URL a transfer ended at, for messages and the log: without its query
// and fragment, which a redirect may fill with a signed token of the server's
// (a CDN's access key) that belongs on no screen and in no log.
std::string effective_url(CURL* handle, const std::string& requested) {
    char* url = nullptr;
    std::string ended_at = requested;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
        ended_at = url;
    return ended_at.substr(0, ended_at.find_first_of("?#"));
}

base::Result<void, HttpFailure> perform_get(const DownloadServer& server, const std::string& url,
                                            Transfer& transfer) {
    EasyHandle handle = new_easy_handle();
    if (!handle)
        return base::fail(HttpFailure{"failed to create an HTTP client"});
    CURL* curl = handle.get();

    char error_text[CURL_ERROR_SIZE] = {};
    std::string certificates = certificate_bundle(server);
    curl_blob trust{certificates.data(), certificates.size(), CURL_BLOB_COPY};

    // Every setting matters (trust, proxies, protocols), so a libcurl that
    // refuses one is not used at all.
    CURLcode setup = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (setup == CURLE_OK)
            setup = curl_easy_setopt(curl, option, value);
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_ERRORBUFFER, error_text);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, product::kUserAgent);
    set(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    // The manifest decides what gets installed as root: a redirect must not
    // lead away from TLS.
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Proxy variables in the environment are ignored: an empty proxy
    // disables them, and "*" exempts every host for good measure.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
    // Trust only the built-in list: drop curl's default bundle file and
    // directory so that the system store is never read.
    set(CURLOPT_CAINFO, static_cast<char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
    set(CURLOPT_CAINFO_BLOB, &trust);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Nothing older than TLS 1.2, whatever OpenSSL's configuration (say
    // through OPENSSL_CONF) would allow.
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    set(CURLOPT_HEADERFUNCTION, on_header_line);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_WRITEFUNCTION, on_body_data);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_PREREQFUNCTION, on_connected);
    set(CURLOPT_PREREQDATA, &transfer);
    set(CURLOPT_XFERINFOFUNCTION, on_progress);
    set(CURLOPT_XFERINFODATA, &transfer);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_HTTPHEADER, transfer.request_headers);

    if (setup != CURLE_OK)
        return base::fail(HttpFailure{std::string("HTTP client could not be configured: ") +
                                      curl_easy_strerror(setup)});

    CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) {
        // An empty body never reached the body callback.
        if (!transfer.started && !transfer.start())
            return base::fail(HttpFailure{{}, false, false, true});
        return {};
    }
    if (transfer.failed_status)
        return base::fail(HttpFailure{effective_url(curl, url) + ": status code " +
                                      std::to_string(transfer.failed_status)});
    if (transfer.cancelled)
        return base::fail(HttpFailure{"transfer cancelled", false, transfer.started, false, true});
    if (transfer.stopped_by_handler)
        return base::fail(HttpFailure{{}, false, transfer.started, true});
    if (transfer.read_timed_out)
        return base::fail(
            HttpFailure{read_timeout_text(server.read_timeout), true, transfer.started});
    std::string message = error_text[0] ? error_text : curl_easy_strerror(code);
    return base::fail(HttpFailure{message, code == CURLE_OPERATION_TIMEDOUT, transfer.started});
}

} // namespace

base::Result<void, HttpFailure> http_get(const DownloadServer& server, const std::string& url,
                                         const std::vector<std::string>& request_headers,
                                         const ResponseHeadHandler& on_head,
                                         const BodyHandler& on_body, std::stop_token stop) {
    HeaderList headers;
    for (const std::string& line : request_headers) {
        curl_slist* longer = curl_slist_append(headers.get(), line.c_str());
        if (!longer)
            return base::fail(HttpFailure{"HTTP client could not be configured: out of memory"});
        (void)headers.release();
        headers.reset(longer);
    }
    Transfer transfer{on_head, on_body, server.read_timeout, std::move(stop), headers.get()};
    auto result = perform_get(server, url, transfer);
    if (result)
        return result;
    HttpFailure failure = std::move(result).error();
    failure.responded = transfer.responded;
    failure.status = transfer.failed_status;
    failure.last_status = transfer.head.status;
    return base::fail(std::move(failure));
}

base::Result<void, HttpFailure> http_get(const DownloadServer& server, const std::string& url,
                                         const ResponseStartHandler& on_start,
                                         const BodyHandler& on_body, std::stop_token stop) {
    const ResponseHeadHandler on_head = [&on_start](const ResponseHead& head) {
        return on_start(head.content_length);
    };
    return http_get(server, url, {}, on_head, on_body, std::move(stop));
}

} // namespace linux_setup
