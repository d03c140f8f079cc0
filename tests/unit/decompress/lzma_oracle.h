// liblzma as the tests' and benchmarks' reference decoder. Their liblzma
// streams come from the image builder's own compress_kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream.h"

namespace corvane::test {

// Decodes the range-coded data (no header) of a stream made with `options`
// and without an end marker into `out` (its size is the decoded size); false
// on any liblzma error.
bool liblzma_decode(const uint8_t* coded, size_t coded_size, const StreamOptions& options,
                    std::vector<uint8_t>& out);

// Decodes a whole LZMA-alone stream (header and data) as liblzma's decoder of
// that format does for the xz tool; `out` gets what it wrote, up to `limit`
// bytes. True when it reached the stream's end without error within `limit`.
bool liblzma_alone_decode(const std::vector<uint8_t>& stream, size_t limit, std::vector<uint8_t>& out);

}  // namespace corvane::test
