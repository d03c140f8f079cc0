// Boot images for the emulator tests, made the way the board gets them: the
// image builder compresses the kernel, links the loader and writes the boot
// image file, whose one segment the harness loads. The harness also needs the
// loader's own symbols (boot_main, code_end, ...), which the file does not
// carry: the builder keeps them from its link.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "boot_machine.h"
#include "stream.h"

namespace corvane::emu {

// From a kernel, with the builder's stream options.
LoaderImage boot_image(std::span<const uint8_t> kernel, const StreamOptions& options = {},
                       std::optional<uint32_t> load_addr = {});

// From a stream made elsewhere (sized all ones, say), which the builder
// decodes as the loader does before it takes it; unchecked: without the
// layout's limits and without decoding, for an image the loader must refuse
// at run time (damaged data, a size beyond the room).
enum class Limits { checked, unchecked };
LoaderImage boot_image_from_stream(std::vector<uint8_t> stream, Limits limits = Limits::checked);

// The loader linked with any bytes as its stream, for what the builder rightly
// refuses to wrap (a properties byte the loader refuses, no header at all).
LoaderImage linked_image(const std::vector<uint8_t>& stream, std::optional<uint32_t> load_addr = {});

}  // namespace corvane::emu
