/*
 * Makes the inputs the image tests share and decodes streams independently of the library's own
 * decoding. Both decoders set up a liblzma stream and hand it to one loop, which accepts only data
 * that end properly with no input left over. Streams for the tests are either a header before
 * zeros or real compressed data under a replaced header.
 */
#include "test_support.h"

#include <lzma.h>

#include <algorithm>

#include "payload.h"
#include "stream.h"

namespace corvane::test {

const std::vector<uint8_t>& sample_kernel() {
    // Built on the first call and then shared by reference, so repeated calls cost nothing.
    static const std::vector<uint8_t> kernel = make_payload(200'000);
    return kernel;
}

namespace {

std::optional<std::vector<uint8_t>> run_decoder(lzma_stream& strm, std::span<const uint8_t> in) {
    std::vector<uint8_t> out(1 << 16);
    strm.next_in = in.data();
    strm.avail_in = in.size();
    size_t used = 0;
    lzma_ret ret;
    do {
        // Grows before the output pointer is set, because resize may move the buffer. A cut stream
        // ends the loop too: liblzma returns LZMA_BUF_ERROR once it can make no progress.
        if (used == out.size()) out.resize(out.size() * 2);
        strm.next_out = out.data() + used;
        strm.avail_out = out.size() - used;
        ret = lzma_code(&strm, LZMA_FINISH);
        used = out.size() - strm.avail_out;
    } while (ret == LZMA_OK);
    const bool whole = ret == LZMA_STREAM_END && strm.avail_in == 0;
    lzma_end(&strm);
    if (!whole) return std::nullopt;
    out.resize(used);
    return out;
}

}  // namespace

std::optional<std::vector<uint8_t>> alone_decode(std::span<const uint8_t> stream) {
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK) return std::nullopt;
    return run_decoder(strm, stream);
}

std::optional<std::vector<uint8_t>> decode_exact_without_end_marker(std::span<const uint8_t> stream, uint64_t size) {
    // A bad header throws here; only failures of the decoder give nullopt.
    const StreamHeader header = read_stream_header(stream);
    lzma_options_lzma lz{};
    lz.lc = header.lc;
    lz.lp = header.lp;
    lz.pb = header.pb;
    lz.dict_size = header.dict_size;
    lz.ext_flags = 0;  // an end marker is a data error
    lz.ext_size_low = uint32_t(size);
    lz.ext_size_high = uint32_t(size >> 32);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &lz}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&strm, filters) != LZMA_OK) return std::nullopt;
    return run_decoder(strm, stream.subspan(kStreamHeaderSize));
}

std::vector<uint8_t> stream_with(uint64_t size_field, uint8_t properties, size_t data_bytes) {
    // Zeros take about 0.025 bytes for each byte they decode to, more while
    // the model learns; the all-ones size asks for no particular amount.
    if (data_bytes == kEnoughForTheSize) data_bytes = size_field == kUnknownSize ? 4096 : size_field / 16 + 4096;
    std::vector<uint8_t> s = make_stream_header(properties, 8u << 20, size_field);
    // For a declared size of 100, the automatic length is 100 / 16 + 4096 = 4102 bytes.
    s.resize(s.size() + data_bytes, 0);
    return s;
}

std::vector<uint8_t> stream_declaring(uint64_t size_field) {
    const std::vector<uint8_t> kernel = {'c', 'o', 'r', 'v', 'a', 'n', 'e'};
    // The end marker lets the data end by themselves, whatever size the new header declares.
    std::vector<uint8_t> s = compress_kernel(kernel, {.end_marker = true});
    const std::vector<uint8_t> header = make_stream_header(s[0], 8u << 20, size_field);
    std::copy(header.begin(), header.end(), s.begin());
    return s;
}

std::vector<std::string> entries(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory order is unspecified, so names are sorted for comparison with fixed lists.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace corvane::test
