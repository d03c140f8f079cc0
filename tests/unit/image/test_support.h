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

// A stream header with these fields followed by `data_bytes` zero bytes, by
// default enough for the declared size: under any properties zeros decode to
// zeros, and the range decoder has finished after every byte. With the size
// field all ones, or too few bytes, the loader stops with its data error.
inline constexpr size_t kEnoughForTheSize = SIZE_MAX;
std::vector<uint8_t> stream_with(uint64_t size_field, uint8_t properties = 0x6d, size_t data_bytes = kEnoughForTheSize);

// A few bytes' stream (lc 1, lp 2, pb 2) that ends in an end marker, its
// header declaring `size_field`: the loader takes it whatever it declares
// within the room, and decodes it at once.
std::vector<uint8_t> stream_declaring(uint64_t size_field);

// The names of the entries the folder holds, sorted.
std::vector<std::string> entries(const std::filesystem::path& dir);

}  // namespace corvane::test
