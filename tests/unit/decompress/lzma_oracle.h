// liblzma as the tests' and benchmarks' reference: it makes LZMA-alone streams
// and decodes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane::test {

struct StreamOptions {
    uint32_t lc = 1, lp = 2, pb = 2;   // liblzma takes lc + lp <= 4 only
    uint32_t dictionary_size = 1u << 20;
    uint32_t preset = 6;
    bool end_marker = false;
    bool size_in_header = true;        // false: the all-ones size of an unrecorded one
};

// Header and range-coded data of `data` compressed by liblzma.
std::vector<uint8_t> liblzma_compress(const std::vector<uint8_t>& data, const StreamOptions& options);

// Decodes the range-coded data (no header) of a stream without an end marker
// into `out` (its size is the decoded size); false on any liblzma error.
bool liblzma_decode(const uint8_t* coded, size_t coded_size, const StreamOptions& options,
                    std::vector<uint8_t>& out);

}  // namespace corvane::test
