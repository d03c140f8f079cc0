/*
 * Decodes headerless LZMA1 data in a single liblzma call, through a filter chain built from the
 * caller's options and the size of the output buffer.
 */
#include "lzma_oracle.h"

#include <lzma.h>

#include <stdexcept>

namespace corvane::test {

bool liblzma_decode(const uint8_t* coded, size_t coded_size, const StreamOptions& options,
                    std::vector<uint8_t>& out) {
    lzma_options_lzma lzma{};
    if (lzma_lzma_preset(&lzma, options.preset)) throw std::runtime_error("liblzma: bad preset");
    lzma.lc = options.lc;
    lzma.lp = options.lp;
    lzma.pb = options.pb;
    lzma.dict_size = options.dict_size;
    // The extended LZMA1 filter takes the decoded size as two 32-bit halves, which lets the
    // decoder stop without an end marker.
    lzma.ext_size_low = static_cast<uint32_t>(out.size());
    lzma.ext_size_high = static_cast<uint32_t>(static_cast<uint64_t>(out.size()) >> 32);
    const lzma_filter filters[] = {
        {LZMA_FILTER_LZMA1EXT, &lzma},
        {LZMA_VLI_UNKNOWN, nullptr},
    };
    size_t in_pos = 0, out_pos = 0;
    const lzma_ret ret =
        lzma_raw_buffer_decode(filters, nullptr, coded, &in_pos, coded_size, out.data(), &out_pos, out.size());
    return ret == LZMA_OK && out_pos == out.size();
}

}  // namespace corvane::test
