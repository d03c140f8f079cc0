// libFuzzer target over the decoding core, in both its forms: as the host
// compiles it, and optimised for size, the form the loader runs. Every call
// runs both, and they must agree on the result and on every output byte.
// Every input is used twice.
//
// As a stream, for memory safety: the 13-byte LZMA-alone header chooses the
// properties and the declared size, the rest is the coded data. The output's
// room is fixed and smaller than many declared sizes, so the room's bound is
// fuzzed too; the count of bytes the core reports may exceed neither. Input,
// output and probability array are allocated exactly, so that AddressSanitizer
// sees any access outside them. lc + lp is capped at 6: the core initialises
// the whole probability array on every call, and at the largest lc + lp (12)
// that is three million words, which would take most of the run's time. The
// unit tests decode at lc 8, lp 4.
//
// As data, against an oracle: liblzma compresses the input (the image
// builder's own compress_kernel), with the properties, preset, dictionary and
// form chosen by its first two bytes, and the core must decode that stream to
// the input, byte for byte, into a room of exactly the input's size.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "lzma_decoder.h"
#include "stream.h"

// The same source compiled for size (a separate object, the symbol renamed).
extern "C" int32_t lzma_decode_core_size_form(const uint8_t* in, uint32_t in_size, uint8_t* out, uint32_t size,
                                              uint32_t room, uint32_t* probs, uint32_t lc, uint32_t lp, uint32_t pb);

namespace {

constexpr uint32_t kRoom = 1u << 16;
constexpr uint32_t kMaxRawLcLp = 6;

struct Properties {
    uint32_t lc, lp, pb;
};

Properties properties(uint8_t byte) {
    uint32_t w = byte % 225u;
    const uint32_t pb = w / 45;
    w %= 45;
    return {w % 9, w / 9, pb};
}

// The core's result, the bytes written or -1 on a data error, with the same
// from the size-optimised form.
int32_t decode(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, uint32_t declared, Properties p) {
    // Left uninitialised: the core initialises the array itself.
    const auto probs = std::make_unique_for_overwrite<uint32_t[]>(lzma_probs_count(p.lc, p.lp));
    std::vector<uint8_t> out_size_form(out);
    const auto room = static_cast<uint32_t>(out.size());
    const auto in_size = static_cast<uint32_t>(in.size());
    const int32_t written =
        lzma_decode_core(in.data(), in_size, out.data(), declared, room, probs.get(), p.lc, p.lp, p.pb);
    const int32_t written_size_form = lzma_decode_core_size_form(in.data(), in_size, out_size_form.data(), declared,
                                                                 room, probs.get(), p.lc, p.lp, p.pb);
    if (written != written_size_form || out != out_size_form) {
        std::fprintf(stderr, "the two forms of the core disagree: %d and %d bytes written%s\n", written,
                     written_size_form, out != out_size_form ? ", different bytes" : "");
        std::abort();
    }
    return written;
}

void raw_stream(const uint8_t* data, size_t size) {
    if (size < corvane::kStreamHeaderSize || data[0] >= 225) return;
    Properties p = properties(data[0]);
    if (p.lc + p.lp > kMaxRawLcLp) p.lc = kMaxRawLcLp - p.lp;
    uint32_t declared = 0;
    for (int i = 0; i < 4; ++i) declared |= uint32_t{data[5 + i]} << (8 * i);
    const std::vector<uint8_t> in(data + corvane::kStreamHeaderSize, data + size);
    std::vector<uint8_t> out(kRoom);
    const int32_t written = decode(in, out, declared, p);
    if (written < -1 || (written >= 0 && uint32_t(written) > std::min(declared, kRoom))) {
        std::fprintf(stderr, "the core reports %d bytes written, beyond the declared size or the room\n", written);
        std::abort();
    }
}

// The three forms a correct encoder makes: the exact size and no end marker
// (the builder's own), the size all ones and an end marker, and the exact size
// followed by an end marker.
enum Form { exact, all_ones, exact_with_marker };

void liblzma_stream(const uint8_t* data, size_t size) {
    if (size < 2) return;
    Properties p = properties(data[0]);
    if (p.lc + p.lp > 4) p.lc = 4 - p.lp;  // liblzma's own limit
    const Form form = Form(((data[1] >> 4) & 3) % 3);
    corvane::StreamOptions options;
    options.lc = p.lc, options.lp = p.lp, options.pb = p.pb;
    options.preset = (data[1] & 15) % 10;
    options.dict_size = 4096u << (data[1] >> 6);  // 4 to 32 KiB: the encoder's set-up stays small
    options.end_marker = form != exact;
    const std::vector<uint8_t> stream = corvane::compress_kernel({data, size}, options);

    const std::vector<uint8_t> in(stream.begin() + corvane::kStreamHeaderSize, stream.end());
    std::vector<uint8_t> out(size);
    const uint32_t declared = form == all_ones ? ~uint32_t{0} : static_cast<uint32_t>(size);
    if (decode(in, out, declared, p) != int32_t(size) || out != std::vector<uint8_t>(data, data + size)) {
        std::fprintf(stderr, "liblzma's stream (lc %u lp %u pb %u, preset %u, form %d) did not decode to the input\n",
                     p.lc, p.lp, p.pb, options.preset, int(form));
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    raw_stream(data, size);
    liblzma_stream(data, size);
    return 0;
}
