/*
 * Decodes with liblzma to give a reference result, either from bare LZMA1 data whose parameters
 * the caller supplies or from a whole LZMA-alone stream that carries its own. Both report decoding
 * errors as false and throw only when liblzma cannot be set up.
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
    // Bare data has no size field, so LZMA1EXT takes the decoded size from these two 32-bit
    // halves.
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

bool liblzma_alone_decode(const std::vector<uint8_t>& stream, size_t limit, std::vector<uint8_t>& out) {
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK) throw std::runtime_error("liblzma: no LZMA-alone decoder");
    out.assign(limit + 1, 0);  // one byte more shows a stream that goes past the limit
    strm.next_in = stream.data();
    strm.avail_in = stream.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
    // avail_out is the space left unused. With limit 100, a 101-byte result fills the buffer and
    // fails the check below.
    out.resize(out.size() - strm.avail_out);
    lzma_end(&strm);
    return ret == LZMA_STREAM_END && out.size() <= limit;
}

}  // namespace corvane::test
