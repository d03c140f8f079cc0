// Boot images for the emulator tests: a kernel compressed into an LZMA-alone
// stream and the loader linked with it for the default profile.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "boot_machine.h"

namespace corvane::emu {

struct StreamOptions {
    unsigned lc = 1, lp = 2, pb = 2;
    uint32_t dict_size = 8u << 20;
    bool end_marker = false;  // with the size field all ones
};

// The 13-byte header and the range-coded data.
std::vector<uint8_t> lzma_stream(std::span<const uint8_t> kernel, const StreamOptions& options = {});

// The loader linked for the default profile with the stream as its last piece.
LoaderImage link_image(const std::vector<uint8_t>& stream, std::optional<uint32_t> load_addr = {});

}  // namespace corvane::emu
