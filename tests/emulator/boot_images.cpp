/*
 * Turns kernels and ready-made streams into the LoaderImage that the emulated machine boots.
 * boot_image and boot_image_from_stream go through a complete boot image file, which loaded()
 * opens again to take out its segment. linked_image skips that file and uses the linker's raw
 * bytes, so a stream with a bad header or none can be tried too.
 */
#include "boot_images.h"

#include <stdexcept>

#include "boot_image.h"
#include "elf_reader.h"
#include "loader_link.h"

namespace corvane::emu {

namespace {

LinkedLoader link(const std::vector<uint8_t>& stream, std::optional<uint32_t> load_addr) {
    LinkRequest req;
    req.stream = stream;
    req.load_addr = load_addr;
    return link_loader(LoaderFiles::from_build(), req);
}

// The boot image file's segment, as a boot monitor loads it, with the symbols
// of the loader's link.
LoaderImage loaded(BootImage image) {
    const ElfReader elf(image.elf);
    if (elf.segments().size() != 1) throw std::runtime_error("the boot image file has not one segment");
    const ElfSegment& seg = elf.segments()[0];
    auto bytes = elf.contents(seg);
    // The load address symbol, the segment's address and the entry point must all agree, since the
    // machine enters the image at its first byte.
    if (seg.vaddr != symbol_value(image.symbols, "image_load_addr") || elf.entry() != seg.vaddr)
        throw std::runtime_error("the boot image file is not entered at the loader's load address");
    // The symbols are moved out last, after the address check has used them.
    return {std::vector<uint8_t>(bytes.begin(), bytes.end()), std::move(image.symbols)};
}

}  // namespace

LoaderImage boot_image(std::span<const uint8_t> kernel, const StreamOptions& options,
                       std::optional<uint32_t> load_addr) {
    ImageRequest req;
    req.load_addr = load_addr;
    return loaded(build_boot_image(kernel, options, req));
}

LoaderImage boot_image_from_stream(std::vector<uint8_t> stream, Limits limits) {
    return loaded(limits == Limits::checked ? build_boot_image_from_stream(std::move(stream), ImageRequest{})
                                            : assemble_boot_image(std::move(stream), ImageRequest{}));
}

LoaderImage linked_image(const std::vector<uint8_t>& stream, std::optional<uint32_t> load_addr) {
    LinkedLoader linked = link(stream, load_addr);
    return {std::move(linked.raw), std::move(linked.symbols)};
}

}  // namespace corvane::emu
