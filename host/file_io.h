// Reading a file whole, and writing one whole or not at all.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvane {

// The file's bytes, or its first `limit` bytes when it is longer. Throws
// std::runtime_error naming the file and the reason (missing, unreadable, a
// directory).
std::vector<uint8_t> read_whole_file(const std::string& path, size_t limit = SIZE_MAX);

// Writes the bytes to a temporary file next to `path` and renames it into place,
// so `path` either keeps what it held or holds all of the bytes; the temporary
// file is removed on every failure. Throws std::runtime_error naming the file.
void write_file_atomically(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace corvane
