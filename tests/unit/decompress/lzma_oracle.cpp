#include "lzma_oracle.h"

#include <lzma.h>

#include <stdexcept>

#include "stream_writer.h"

namespace corvane::test {

namespace {

lzma_options_lzma lzma_options(const StreamOptions& options) {
    lzma_options_lzma lzma{};
    if (lzma_lzma_preset(&lzma, options.preset)) throw std::runtime_error("liblzma: bad preset");
    lzma.lc = options.lc;
    lzma.lp = options.lp;
    lzma.pb = options.pb;
    lzma.dict_size = options.dictionary_size;
    return lzma;
}

}  // namespace

std::vector<uint8_t> liblzma_compress(const std::vector<uint8_t>& data, const StreamOptions& options) {
    lzma_options_lzma lzma = lzma_options(options);
    // LZMA1 always ends in an end marker; LZMA1EXT without flags never does.
    const lzma_filter filters[] = {
        {options.end_marker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &lzma},
        {LZMA_VLI_UNKNOWN, nullptr},
    };
    const uint8_t properties = static_cast<uint8_t>((options.pb * 5 + options.lp) * 9 + options.lc);
    std::vector<uint8_t> stream =
        make_header(properties, options.dictionary_size, options.size_in_header ? data.size() : UINT64_MAX);
    const size_t header = stream.size();
    stream.resize(header + data.size() + data.size() / 2 + 4096);
    size_t pos = header;
    const lzma_ret ret = lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), stream.data(), &pos,
                                                stream.size());
    if (ret != LZMA_OK) throw std::runtime_error("liblzma: encoding failed");
    stream.resize(pos);
    return stream;
}

bool liblzma_decode(const uint8_t* coded, size_t coded_size, const StreamOptions& options,
                    std::vector<uint8_t>& out) {
    lzma_options_lzma lzma = lzma_options(options);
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
