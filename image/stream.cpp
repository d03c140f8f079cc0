/*
 * Turns a kernel into an LZMA-alone stream with liblzma, and builds and parses the header of such
 * streams. Compression checks the options, writes the header itself and appends what liblzma's raw
 * encoder produces, since a raw encoder writes no header. Building and parsing share one layout:
 * properties at byte 0, dictionary size at 1, size field at 5. Two sets of bounds apply, the
 * loader's for what it can decode and liblzma's for what can be encoded here.
 */
#include "stream.h"

#include <lzma.h>

#include <stdexcept>
#include <string>

namespace corvane {

namespace {

// What the loader's header step accepts: the properties byte pb·45 + lp·9 + lc
// below 225.
constexpr uint32_t kMaxLc = 8, kMaxLp = 4, kMaxPb = 4;
// One above the largest byte that the three maxima give: (4 * 5 + 4) * 9 + 8 = 224.
constexpr uint32_t kPropertiesLimit = 225;

// liblzma's own bounds for its LZMA1 encoder: lc + lp at most 4, and its
// dictionary range.
constexpr uint32_t kLiblzmaMaxLcLp = LZMA_LCLP_MAX;
constexpr uint32_t kLiblzmaMinDict = LZMA_DICT_SIZE_MIN;
constexpr uint32_t kLiblzmaMaxDict = 1536u << 20;

// Lowest byte first: 8 MiB, 0x00800000, is appended in 4 bytes as 00 00 80 00. load_le is the
// inverse.
void store_le(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

uint64_t load_le(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

[[noreturn]] void bad_option(const std::string& why) { throw std::invalid_argument(why); }

[[noreturn]] void out_of_memory(const StreamOptions& o, const lzma_filter* filters) {
    // Adding 2^20 - 1 before the shift rounds up to whole MiB.
    const uint64_t mib = (lzma_raw_encoder_memusage(filters) + (1u << 20) - 1) >> 20;
    throw std::runtime_error("dictionary size " + std::to_string(o.dict_size) + ": liblzma's encoder needs about " +
                             std::to_string(mib) + " MiB of memory for it, and memory ran out; "
                             "give a smaller dictionary size");
}

}  // namespace

void validate_stream_options(const StreamOptions& o) {
    if (o.lc > kMaxLc) bad_option("lc " + std::to_string(o.lc) + ": lc must be 0 to 8");
    if (o.lp > kMaxLp) bad_option("lp " + std::to_string(o.lp) + ": lp must be 0 to 4");
    if (o.pb > kMaxPb) bad_option("pb " + std::to_string(o.pb) + ": pb must be 0 to 4");
    // Both values are bounded by now, so the sum cannot wrap. lc 3 with lp 2 passes the checks
    // above but is refused here.
    if (o.lc + o.lp > kLiblzmaMaxLcLp)
        bad_option("lc " + std::to_string(o.lc) + " with lp " + std::to_string(o.lp) +
                   ": liblzma encodes only lc + lp up to 4; the loader would decode such a stream, "
                   "so one made by another encoder can be given in place of the kernel");
    if (o.dict_size < kLiblzmaMinDict || o.dict_size > kLiblzmaMaxDict)
        bad_option("dictionary size " + std::to_string(o.dict_size) +
                   ": liblzma takes 4096 bytes (4 KiB) to 1610612736 bytes (1.5 GiB)");
    if (o.preset > 9) bad_option("preset " + std::to_string(o.preset) + ": the preset level must be 0 to 9");
}

std::vector<uint8_t> compress_kernel(std::span<const uint8_t> kernel, const StreamOptions& o) {
    validate_stream_options(o);

    lzma_options_lzma lz{};
    // Returns true on failure. It fills the whole options structure, so it has to come before the
    // assignments that override parts of it.
    if (lzma_lzma_preset(&lz, o.preset)) throw std::runtime_error("liblzma has no preset " + std::to_string(o.preset));
    lz.lc = o.lc;
    lz.lp = o.lp;
    lz.pb = o.pb;
    lz.dict_size = o.dict_size;
    // The raw LZMA1 filter of this kind writes an end marker only when asked
    // to; the exact size goes into the header below.
    lz.ext_flags = o.end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    lz.ext_size_low = lz.ext_size_high = 0;  // not read by the encoder
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &lz}, {LZMA_VLI_UNKNOWN, nullptr}};

    std::vector<uint8_t> out = make_stream_header(properties_byte(o.lc, o.lp, o.pb), o.dict_size,
                                                  o.end_marker ? kUnknownSize : uint64_t(kernel.size()));
    // Only a first guess that saves reallocations; the loop below grows the buffer when the guess
    // is too small.
    out.reserve(kStreamHeaderSize + kernel.size() / 2 + 4096);

    lzma_stream strm = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_raw_encoder(&strm, filters);
    if (ret == LZMA_MEM_ERROR) out_of_memory(o, filters);
    if (ret != LZMA_OK) throw std::runtime_error("liblzma refused the encoder options (code " + std::to_string(ret) + ")");
    strm.next_in = kernel.data();
    strm.avail_in = kernel.size();
    // All the input is there from the start, hence LZMA_FINISH on the first call. A turn opens the
    // vector up to its capacity, lets the encoder write behind the bytes in use and cuts off what
    // it left. LZMA_OK means that it needs more room, so the next turn finds the vector full and
    // doubles it.
    do {
        if (out.size() == out.capacity()) out.reserve(out.capacity() * 2);
        const size_t used = out.size();
        out.resize(out.capacity());
        strm.next_out = out.data() + used;
        strm.avail_out = out.size() - used;
        ret = lzma_code(&strm, LZMA_FINISH);
        out.resize(out.size() - strm.avail_out);
    } while (ret == LZMA_OK);
    // Frees the encoder ahead of the two checks below, which may throw.
    lzma_end(&strm);
    if (ret == LZMA_MEM_ERROR) out_of_memory(o, filters);
    if (ret != LZMA_STREAM_END) throw std::runtime_error("liblzma failed to compress the kernel (code " + std::to_string(ret) + ")");
    return out;
}

std::vector<uint8_t> make_stream_header(uint8_t properties, uint32_t dict_size, uint64_t size) {
    std::vector<uint8_t> h{properties};
    store_le(h, dict_size, 4);
    store_le(h, size, 8);
    return h;
}

StreamHeader read_stream_header(std::span<const uint8_t> stream) {
    if (stream.size() < kStreamHeaderSize)
        throw std::invalid_argument("the stream is " + std::to_string(stream.size()) +
                                    " bytes long: an LZMA-alone stream starts with a 13-byte header");
    StreamHeader h;
    h.properties = stream[0];
    if (h.properties >= kPropertiesLimit)
        throw std::invalid_argument("the stream's properties byte is " + std::to_string(h.properties) +
                                    ": the loader accepts only values below 225");
    // Undoes properties_byte: 109 gives lc = 109 % 9 = 1, lp = 12 % 5 = 2 and pb = 109 / 45 = 2.
    // The limit above keeps pb at 4 or less.
    h.lc = h.properties % 9;
    h.lp = h.properties / 9 % 5;
    h.pb = h.properties / 45;
    h.dict_size = uint32_t(load_le(stream.data() + 1, 4));
    h.size = load_le(stream.data() + 5, 8);
    return h;
}

}  // namespace corvane
