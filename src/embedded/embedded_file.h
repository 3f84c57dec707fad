#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace embedded {

// A file carried inside the executable. `bytes` are Brotli-compressed when
// `compressed` is set; `original_size` is always the size of the real file.
struct File {
    std::string_view path;
    std::span<const unsigned char> bytes;
    std::size_t original_size;
    bool compressed;
};

// The file of that path in `table`, or nullptr.
const File* find(std::span<const File> table, std::string_view path);

// The file's real content (decompressed when needed); empty when the stored
// bytes are damaged.
std::string contents(const File& file);

} // namespace embedded
