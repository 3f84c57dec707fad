#pragma once

#include "base/result.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The operating system's description of the error number `error`, as valid
// UTF-8 whatever the locale's encoding, so it can reach the page unchanged.
std::string system_error_text(int error);

// Calls `call` again for as long as it fails with EINTR, and returns what
// the last call returned. For calls that report failure as a negative value
// and the reason in errno.
template <typename Call> auto retry_on_eintr(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// Reads `fd` to its end. The failure text is the system's.
Result<std::string, std::string> read_all(int fd);

// Writes all of `bytes` to `fd`. The failure text is the system's.
Result<void, std::string> write_all(int fd, std::string_view bytes);

// The contents of a regular file that is valid UTF-8 (NUL characters
// included), or nothing. Anything but a regular file is refused without
// reading it: a FIFO or a device would block the caller or feed it endlessly.
// A file larger than `max_bytes` is refused too.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path,
                                          std::size_t max_bytes = SIZE_MAX);

} // namespace base
