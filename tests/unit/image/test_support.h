// Helpers shared by the image builder's tests: liblzma as the decoding oracle,
// hand-made stream headers, a folder's listing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane::test {

// A kernel-like sample: the cross libraries with random blocks, as the payload
// generator makes them.
const std::vector<uint8_t>& sample_kernel();

// liblzma's own LZMA-alone decoder; nullopt when it reports an error.
std::optional<std::vector<uint8_t>> alone_decode(std::span<const uint8_t> stream);
// Decodes the coded data after the header as exactly `size` bytes and refuses
// an end marker: nullopt when the data carry one or do not decode.
std::optional<std::vector<uint8_t>> decode_exact_without_end_marker(std::span<const uint8_t> stream, uint64_t size);

// A stream header with these fields followed by `data_bytes` arbitrary bytes.
std::vector<uint8_t> stream_with(uint64_t size_field, uint8_t properties = 0x6d, size_t data_bytes = 32);

// The names of the entries the folder holds, sorted.
std::vector<std::string> entries(const std::filesystem::path& dir);

}  // namespace corvane::test
