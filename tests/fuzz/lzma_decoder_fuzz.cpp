// libFuzzer target over the decoding core. An input is an LZMA-alone stream:
// the 13-byte header chooses the properties and the declared size, the rest is
// the coded data. The output's room is fixed and smaller than many declared
// sizes, so the room's bound is fuzzed too. Input, output and probability
// array are allocated exactly, so that AddressSanitizer sees any access
// outside them.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "lzma_decoder.h"

namespace {
constexpr uint32_t kRoom = 1u << 16;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 13 || data[0] >= 225) return 0;
    uint32_t w = data[0];
    const uint32_t pb = w / 45;
    w %= 45;
    const uint32_t lp = w / 9;
    const uint32_t lc = w % 9;
    uint32_t declared = 0;
    for (int i = 0; i < 4; ++i) declared |= uint32_t{data[5 + i]} << (8 * i);

    const std::vector<uint8_t> in(data + 13, data + size);
    std::vector<uint8_t> out(kRoom);
    std::vector<uint32_t> probs(lzma_probs_count(lc, lp));
    lzma_decode_core(in.data(), static_cast<uint32_t>(in.size()), out.data(), declared, kRoom, probs.data(), lc, lp,
                     pb);
    return 0;
}
