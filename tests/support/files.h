#pragma once

#include <filesystem>
#include <string>

namespace test_support {

// Lower-case hex SHA-256 of `bytes`, as a manifest writes it.
std::string sha256_hex(const std::string& bytes);

// A file's whole content (empty when it cannot be read).
std::string read_file(const std::filesystem::path& file);

} // namespace test_support
