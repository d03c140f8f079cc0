// The LZMA-alone stream that travels behind the loader: made from a kernel with
// liblzma, or taken from another encoder and checked as far as the loader's
// header step relies on it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvane {

inline constexpr size_t kStreamHeaderSize = 13;
inline constexpr uint64_t kUnknownSize = ~uint64_t(0);  // size field of a stream that ends in an end marker

struct StreamOptions {
    uint32_t lc = 1, lp = 2, pb = 2;
    uint32_t dict_size = 8u << 20;
    // liblzma's preset level for the match finder and its effort; lc, lp, pb
    // and the dictionary above override the preset's own. 6 is the level whose
    // dictionary is the product stream's 8 MiB.
    uint32_t preset = 6;
    // Size field all ones and an end marker after the data, in place of the
    // exact size and no end marker.
    bool end_marker = false;
};

// Throws std::invalid_argument naming the option and its allowed range when
// the loader could not decode the stream or liblzma cannot make it.
void validate_stream_options(const StreamOptions& options);

// The kernel as one LZMA-alone stream: 13-byte header (properties byte,
// dictionary size, size field) and the range-coded data. The same bytes for
// the same kernel and options. Throws std::invalid_argument on bad options and
// std::runtime_error when liblzma fails.
std::vector<uint8_t> compress_kernel(std::span<const uint8_t> kernel, const StreamOptions& options);

// The properties byte for lc, lp, pb.
constexpr uint8_t properties_byte(uint32_t lc, uint32_t lp, uint32_t pb) {
    return uint8_t((pb * 5 + lp) * 9 + lc);
}

// The 13-byte header: the properties byte, the dictionary size (4 bytes) and
// the size field (8 bytes, kUnknownSize for a stream that ends in an end
// marker), little-endian. Any values, so that tests can make headers the
// loader must refuse.
std::vector<uint8_t> make_stream_header(uint8_t properties, uint32_t dict_size, uint64_t size);

struct StreamHeader {
    uint8_t properties = 0;
    uint32_t lc = 0, lp = 0, pb = 0;
    uint32_t dict_size = 0;
    uint64_t size = 0;  // kUnknownSize: ends in an end marker
    bool size_known() const { return size != kUnknownSize; }
};

// The header of a stream that another encoder made. Throws std::invalid_argument
// when the stream cannot hold a header or the loader would refuse its
// properties byte; the coded data are not examined, so that damaged streams can
// still be put into images and booted.
StreamHeader read_stream_header(std::span<const uint8_t> stream);

}  // namespace corvane
