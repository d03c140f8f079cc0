// Building a boot image: the kernel compressed into an LZMA-alone stream (or a
// stream another encoder made), the loader linked with it for a board profile,
// the layout's limits checked, the raw image wrapped as the boot image file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "loader_link.h"
#include "lzma_decoder.h"
#include "stream.h"

namespace corvane {

// The run-time memory map of one image, every address taken from its link.
struct MemoryMap {
    std::string profile;
    uint32_t load_addr = 0, link_addr = 0;
    uint32_t code_end = 0, messages_end = 0, stream_start = 0, image_end = 0;
    uint32_t globals_start = 0, globals_end = 0, stack_top = 0;
    uint32_t uart_base = 0, uart_reg_stride = 0;
    StreamHeader header;                  // of the stream in the image
    // The bytes decoded at the load address: the kernel file's size, the size
    // a given stream declares, or, once the builder has decoded the stream as
    // the loader does, the bytes that made. Absent for a stream whose size
    // field is all ones and that has not been decoded.
    enum class SizeFrom { kernel_file, declared, decoded };
    std::optional<uint64_t> kernel_size;
    SizeFrom size_from = SizeFrom::kernel_file;
    std::optional<uint64_t> ram_size;     // the board's RAM from physical 0, when known

    uint32_t raw_size() const { return image_end - link_addr; }
    // Bytes the self-relocation copies, and one past the last byte it reads.
    uint32_t copy_size() const { return globals_start - link_addr; }
    uint64_t copy_end() const { return uint64_t(load_addr) + copy_size(); }
    // Room for the kernel: from the load address up to the link address.
    uint64_t kernel_room() const { return link_addr > load_addr ? link_addr - load_addr : 0; }
    uint64_t workspace_size() const { return 4 * uint64_t(lzma_probs_count(header.lc, header.lp)); }
    uint64_t workspace_end() const { return stack_top + workspace_size(); }
};

// An image that cannot boot on its board: the message says which limit it
// breaks and by how much.
class LayoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ImageRequest {
    std::string profile = "default";
    std::optional<uint32_t> load_addr;  // in place of the profile's
    std::optional<uint64_t> ram_size;   // checks that the workspace fits
};

// Throws std::invalid_argument for an unknown profile, a load address off
// KSEG0 or off the segment alignment, or a RAM size of 0.
void check_image_request(const ImageRequest& request, const LoaderFiles& files = LoaderFiles::from_build());

// The map a request gives before there is a stream (a link with a bare
// header): its addresses, and so the room for the kernel. Throws as
// check_image_request, and LayoutError when the load address is not below the
// link address.
MemoryMap probe_memory_map(const ImageRequest& request, const LoaderFiles& files = LoaderFiles::from_build());

// "0x80060000 to the link address 0x81800000 holds 24772608 bytes".
std::string describe_kernel_room(const MemoryMap& map);

// Throws LayoutError when `size` bytes do not fit the room for the kernel, or
// the load address is not below the link address (an absent size: a stream
// that ends in an end marker, which the loader keeps within the room). The
// message names the size as map.size_from has it.
void check_kernel_room(std::optional<uint64_t> size, const MemoryMap& map);

// Throws LayoutError when the kernel does not fit below the link address, when
// the loaded copy overlaps the link range, or when the workspace lies beyond
// the kernel segment or the board's RAM (when the map names it).
void check_layout_limits(const MemoryMap& map);

// A few lines with the addresses of the map and the room left.
std::string describe_memory_map(const MemoryMap& map);

struct BootImage {
    std::vector<uint8_t> elf;     // the boot image file
    std::vector<uint8_t> raw;     // the linked image from the link address to image_end
    std::vector<uint8_t> stream;  // the LZMA-alone stream at its end
    MemoryMap map;
    SymbolTable symbols;          // of the loader's link, which the file does not carry
};

// Both throw std::invalid_argument for bad input or options, LayoutError for
// an image that cannot boot, and std::runtime_error when a tool fails. The
// same inputs give the same bytes.
BootImage build_boot_image(std::span<const uint8_t> kernel, const StreamOptions& options,
                           const ImageRequest& request, const LoaderFiles& files = LoaderFiles::from_build());
// With a stream from another encoder: checked against the layout's limits
// with the size it declares, then decoded on the host with the loader's own
// decoder core, bound as the loader binds it at run time (declared size, room),
// and refused (std::invalid_argument) when the loader would stop with a data
// error. The map's kernel_size is the decoded size.
BootImage build_boot_image_from_stream(std::vector<uint8_t> stream, const ImageRequest& request,
                                       const LoaderFiles& files = LoaderFiles::from_build());

// The same without the layout's limits and without decoding, for tests that
// boot an image the loader must cope with at run time (damaged data, a size
// beyond the room). The stream's header must still be one the loader reads.
BootImage assemble_boot_image(std::vector<uint8_t> stream, const ImageRequest& request,
                              const LoaderFiles& files = LoaderFiles::from_build());

}  // namespace corvane
