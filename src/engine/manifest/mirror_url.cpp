// A mirror's URL comes from the manifest and has a package file name put
// after it, so it is held to a plain shape: HTTPS, a host (with an optional
// port), and a path of characters that need no escaping. No user name, no
// query, no fragment.
#include "engine/manifest/manifest.h"

#include <algorithm>
#include <string>

namespace linux_setup {
namespace {

bool is_ascii_alphanumeric(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A host name or IPv4 address, or an IPv6 address in brackets, then an
// optional ":port".
bool is_authority(std::string_view authority) {
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos || close == 1)
            return false;
        const std::string_view address = authority.substr(1, close - 1);
        if (!std::all_of(address.begin(), address.end(), [](char c) {
                return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                       c == ':' || c == '.';
            }))
            return false;
        host = authority.substr(0, close + 1);
        port = authority.substr(close + 1);
    } else {
        const std::size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon);
        }
        if (host.empty() || host.front() == '.' || host.front() == '-' ||
            !std::all_of(host.begin(), host.end(),
                         [](char c) { return is_ascii_alphanumeric(c) || c == '.' || c == '-'; }))
            return false;
    }
    if (port.empty())
        return true;
    port.remove_prefix(1); // the colon
    return !port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), is_digit);
}

bool is_path(std::string_view path) {
    return std::all_of(path.begin(), path.end(), [](char c) {
        return is_ascii_alphanumeric(c) || c == '/' || c == '-' || c == '.' || c == '_' ||
               c == '~' || c == '+';
    });
}

} // namespace

bool is_mirror_url(std::string_view text) {
    constexpr std::string_view kScheme = "https://";
    if (!text.starts_with(kScheme))
        return false;
    text.remove_prefix(kScheme.size());
    const std::size_t slash = text.find('/');
    const std::string_view authority = text.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? "" : text.substr(slash);
    return is_authority(authority) && is_path(path);
}

std::string mirror_package_url(std::string_view base, std::string_view file) {
    std::string url(base);
    if (!url.ends_with('/'))
        url += '/';
    url += file;
    return url;
}

} // namespace linux_setup
