/*
 * Wraps POSIX read, write, open and fstat so that interrupted calls are retried and errno becomes
 * UTF-8 failure text inside a Result. read_utf8_file builds on read_all and on the NUL-tolerant
 * UTF-8 check from text.cpp.
 */
#include "base/os_io.h"

#include "base/text.h"
#include "base/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace base {

std::string system_error_text(int error) {
    // The message may be in the locale's encoding; to_valid_utf8 replaces its invalid bytes.
    return to_valid_utf8(std::generic_category().message(error));
}

Result<std::string, std::string> read_all(int fd) {
    std::string text;
    // The text grows by one chunk of up to 16 KiB per read until read returns 0 at the end of the
    // file.
    char buffer[16384];
    while (true) {
        ssize_t count = retry_on_eintr([&] { return ::read(fd, buffer, sizeof buffer); });
        if (count < 0)
            return fail(system_error_text(errno));
        if (count == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

Result<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = retry_on_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (written < 0)
            return fail(system_error_text(errno));
        // A write of zero bytes would make the loop spin forever, so it counts as a failure.
        if (written == 0)
            return fail(std::string("failed to write whole buffer"));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path,
                                          std::size_t max_bytes) {
    // O_NONBLOCK keeps the open of a FIFO that has no writer from blocking before fstat can refuse
    // it.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info;
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uintmax_t>(info.st_size) > max_bytes)
        return std::nullopt;
    auto text = read_all(file.get());
    // The file may have grown since it was measured.
    if (!text || text->size() > max_bytes || !is_valid_utf8_with_nul(*text))
        return std::nullopt;
    return std::move(text).value();
}

} // namespace base
