// The stream cursor, the header step and the decoder as the loader runs them:
// bound to the global words, the probability array at stack_top and the output
// at the load address, all constants of the link (boot/memory_map.h).
#include "lzma.h"

#include "lzma_decoder.h"
#include "memory_map.h"

namespace {

// A properties byte is pb * 45 + lp * 9 + lc with pb below 5: 225 and above are refused.
constexpr uint32_t kPropertiesLimit = 225;

const uint8_t* stream_address(uint32_t address) {
    return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
}

}  // namespace

// A routine of its own, not inlined into the header step that calls it
// thirteen times: one call is smaller than thirteen copies of the three
// global-word updates.
extern "C" __attribute__((noinline)) uint8_t image_get_byte() {
    image_remaining = image_remaining - 1;
    const uint8_t byte = *stream_address(image_cursor);
    image_cursor = image_cursor + 1;
    return byte;
}

extern "C" bool lzma_read_header() {
    // Properties byte and dictionary size; the dictionary size is never read,
    // since the decoder's dictionary is the output itself.
    uint8_t props[5];
    for (uint8_t& byte : props) byte = image_get_byte();

    uint32_t size = 0;  // the low half of the size field; the high half is dropped
    for (uint32_t shift = 0; shift < 32; shift += 8) size |= static_cast<uint32_t>(image_get_byte()) << shift;
    kernel_size = size;
    for (int i = 0; i < 4; ++i) image_get_byte();

    uint32_t w = props[0];
    if (w >= kPropertiesLimit) return false;
    uint32_t n = 0;
    while (w >= 45) {
        w -= 45;
        ++n;
    }
    pb = n;
    n = 0;
    while (w >= 9) {
        w -= 9;
        ++n;
    }
    lp = n;
    lc = w;
    return true;
}

extern "C" bool lzma_decode() {
    lzma_probs_word = link_addr(lzma_probs);
    const uint32_t cursor = image_cursor;
    const uint32_t left = lzma_input_left(cursor, image_remaining);
    // A decode that wrote nothing (a declared size of 0, an end marker as the
    // first symbol) would send the boot into whatever RAM holds at the load
    // address: it is refused like damaged data.
    return lzma_decode_core(stream_address(cursor), left, reinterpret_cast<uint8_t*>(image_load_addr), kernel_size,
                            kernel_room(), lzma_probs, lc, lp, pb) > 0;
}
