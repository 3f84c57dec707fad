/*
 * Finds and unpacks files carried inside the executable: find matches paths exactly by a linear
 * scan, and contents returns stored bytes as they are or Brotli-decompresses them.
 */
#include "embedded_file.h"

#include <brotli/decode.h>

namespace embedded {

const File* find(std::span<const File> table, std::string_view path) {
    for (const File& file : table) {
        if (file.path == path)
            return &file;
    }
    return nullptr;
}

std::string contents(const File& file) {
    if (!file.compressed)
        return {reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()};
    std::string out(file.original_size, '\0');
    size_t decoded_size = out.size();
    BrotliDecoderResult result =
        BrotliDecoderDecompress(file.bytes.size(), file.bytes.data(), &decoded_size,
                                reinterpret_cast<uint8_t*>(out.data()));
    // Output shorter than original_size counts as damage just like a decoder failure; both give an
    // empty string.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != out.size())
        return {};
    return out;
}

} // namespace embedded
