#include "boot_image.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "boot_elf.h"

namespace corvane {

namespace {

// RAM is reached through the cached kernel segment only.
constexpr uint64_t kKseg0 = 0x80000000, kKseg0End = 0xa0000000;

// Text beyond 511 characters is cut without an error, because vsnprintf stops at the buffer's end.
// The attribute makes the compiler check arguments against the format, which is why 64-bit values
// need the PRIu64 and PRIx64 macros.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

}  // namespace

void check_image_request(const ImageRequest& request, const LoaderFiles& files) {
    const auto profiles = loader_profiles(files);
    if (std::find(profiles.begin(), profiles.end(), request.profile) == profiles.end()) {
        std::string known;
        for (const auto& p : profiles) known += (known.empty() ? "" : ", ") + p;
        throw std::invalid_argument("unknown board profile '" + request.profile + "': the profiles are " + known);
    }
    // The boot image file's one segment sits at file offset 0x1000 with alignment
    // 0x1000, so its address must be a multiple of 0x1000 too.
    if (request.load_addr && (*request.load_addr % 0x1000 != 0 || *request.load_addr < kKseg0 ||
                              *request.load_addr >= kKseg0End))
        throw std::invalid_argument(format("load address 0x%08" PRIx32 ": it must be a multiple of 0x1000 in KSEG0 "
                                           "(0x80000000 to 0x9fffffff)", *request.load_addr));
    if (request.ram_size && *request.ram_size == 0) throw std::invalid_argument("a RAM size of 0 bytes holds nothing");
}

namespace {

// Each address is looked up by symbol name, and a name the link lacks makes symbol() throw
// std::runtime_error. The header is parsed from the stream itself. kernel_size stays absent here,
// since the link does not tell it; assemble fills it in.
MemoryMap map_of(const LinkedLoader& linked, const std::vector<uint8_t>& stream, const ImageRequest& request) {
    MemoryMap m;
    m.profile = request.profile;
    m.load_addr = linked.symbol("image_load_addr");
    m.link_addr = linked.symbol("image_link_addr");
    m.code_end = linked.symbol("code_end");
    m.messages_end = linked.symbol("messages_end");
    m.stream_start = linked.symbol("stream_start");
    m.image_end = linked.symbol("image_end");
    m.globals_start = linked.symbol("globals_start");
    m.globals_end = linked.symbol("globals_end");
    m.stack_top = linked.symbol("stack_top");
    m.uart_base = linked.symbol("uart_base");
    m.uart_reg_stride = linked.symbol("uart_reg_stride");
    m.header = read_stream_header(stream);
    m.ram_size = request.ram_size;
    return m;
}

// The request gets its own copy of the stream, so the caller's vector is still whole after the
// link and can be moved into the BootImage.
LinkedLoader link_with(const std::vector<uint8_t>& stream, const ImageRequest& request, const LoaderFiles& files) {
    LinkRequest link;
    link.profile = request.profile;
    link.stream = stream;
    link.load_addr = request.load_addr;
    return link_loader(files, link);
}

BootImage assemble(LinkedLoader linked, std::vector<uint8_t> stream, std::optional<uint64_t> kernel_size,
                   MemoryMap::SizeFrom size_from, const ImageRequest& request) {
    BootImage image;
    image.map = map_of(linked, stream, request);
    image.map.kernel_size = kernel_size;
    image.map.size_from = size_from;
    image.elf = write_boot_elf(linked.raw, image.map.load_addr);
    image.raw = std::move(linked.raw);
    image.symbols = std::move(linked.symbols);
    image.stream = std::move(stream);
    return image;
}

// Gives the map's form of the size: absent when the header records none. A recorded 0 stays a real
// 0, which check_kernel_room then refuses.
std::optional<uint64_t> size_in_header(const StreamHeader& h) {
    return h.size_known() ? std::optional<uint64_t>(h.size) : std::nullopt;
}

// The kernel's size as the loader decodes the stream at run time: the same
// core, the declared size it reads (the low half of the size field) and an
// output as large as its room, or the declared size when that is less, which
// bounds the core alike. Throws std::invalid_argument when the loader would
// stop with its data error.
uint64_t decoded_size(std::span<const uint8_t> stream, const MemoryMap& m) {
    const StreamHeader& h = m.header;
    const uint32_t declared = uint32_t(h.size);
    std::vector<uint8_t> out(std::min<uint64_t>(declared, m.kernel_room()));
    std::vector<uint32_t> probs(lzma_probs_count(h.lc, h.lp));
    const auto coded = stream.subspan(kStreamHeaderSize);
    const int32_t n = lzma_decode_core(coded.data(), uint32_t(std::min<size_t>(coded.size(), UINT32_MAX)), out.data(),
                                       declared, uint32_t(out.size()), probs.data(), h.lc, h.lp, h.pb);
    const char* fix = "give the stream whole, as its encoder wrote it (xz --format=lzma makes one from a kernel)";
    if (n < 0)
        throw std::invalid_argument(std::string("the stream's data do not decode as the loader decodes them: the boot "
                                                "would stop with \"data error!\"; ") + fix);
    if (n == 0)
        throw std::invalid_argument(std::string("the stream decodes to nothing (an end marker comes first): the boot "
                                                "would stop with \"data error!\"; ") + fix);
    return uint64_t(n);
}

// "N left", or "N over" for a map that breaks the limit.
std::string left(uint64_t room, uint64_t used) {
    // Both values are unsigned, so the smaller must be taken from the larger or the result would
    // wrap: room 100 with 130 used gives "30 over".
    return room >= used ? format("%" PRIu64 " left", room - used) : format("%" PRIu64 " over", used - room);
}

// Uses the largest unit that divides the value exactly, so the text never rounds: 8388608 gives "8
// MiB", 1572864 gives "1536 KiB" and 1536 gives "1536 bytes".
std::string size_text(uint64_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return format("%" PRIu64 " MiB", bytes >> 20);
    if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return format("%" PRIu64 " KiB", bytes >> 10);
    return format("%" PRIu64 " bytes", bytes);
}

}  // namespace

std::string describe_kernel_room(const MemoryMap& m) {
    return format("0x%08" PRIx32 " to the link address 0x%08" PRIx32 " holds %" PRIu64 " bytes", m.load_addr,
                  m.link_addr, m.kernel_room());
}

void check_kernel_room(std::optional<uint64_t> size, const MemoryMap& m) {
    const bool declared = m.size_from == MemoryMap::SizeFrom::declared;
    if (size == 0u)
        throw LayoutError(declared ? "the stream declares a kernel of 0 bytes: there is nothing to boot"
                                   : "the kernel's size is 0: there is nothing to boot");
    if (m.load_addr >= m.link_addr)
        throw LayoutError(format("the load address 0x%08" PRIx32 " is not below the link address 0x%08" PRIx32
                                 ": the kernel, decoded at the load address, would overwrite the loader",
                                 m.load_addr, m.link_addr));
    if (!size) return;
    const uint64_t kernel_size = *size;
    if (kernel_size > m.kernel_room())
        throw LayoutError(format("%s %" PRIu64 " bytes, %" PRIu64 " more than the room for it: ",
                                 declared ? "the stream declares a kernel of" : "the kernel is",
                                 kernel_size, kernel_size - m.kernel_room()) +
                          describe_kernel_room(m));
}

MemoryMap probe_memory_map(const ImageRequest& request, const LoaderFiles& files) {
    check_image_request(request, files);
    std::vector<uint8_t> probe(kStreamHeaderSize, 0);
    probe[0] = properties_byte(1, 2, 2);
    MemoryMap m = map_of(link_with(probe, request, files), probe, request);
    check_kernel_room(std::nullopt, m);
    return m;
}

void check_layout_limits(const MemoryMap& m) {
    // 1. The kernel region ends at or below the link address.
    check_kernel_room(m.kernel_size, m);

    // 2. The self-relocation copies upward word by word with no test for
    // overlap, so what it reads must lie apart from where it writes, unless the
    // image already runs where it is linked.
    const uint64_t src = m.load_addr, src_end = m.copy_end(), dst = m.link_addr, dst_end = m.globals_start;
    if (src != dst && src < dst_end && dst < src_end) {
        // The highest load address in steps of the segment alignment whose copy ends at the link address.
        const uint64_t highest = dst >= kKseg0 + m.copy_size() ? (dst - m.copy_size()) & ~uint64_t(0xfff) : 0;
        const std::string fix =
            highest >= kKseg0
                ? format("the load address must be at most 0x%08" PRIx64, highest)
                : format("no load address in KSEG0 fits the %" PRIu32 " bytes it copies below the link address",
                         m.copy_size());
        throw LayoutError(format("the loaded image 0x%08" PRIx64 " to 0x%08" PRIx64 " overlaps its link range "
                                 "0x%08" PRIx64 " to 0x%08" PRIx64 ": the self-relocation would overwrite it "
                                 "before reading it; %s",
                                 src, src_end, dst, dst_end, fix.c_str()));
    }

    // 3. The workspace, the highest memory the loader touches, lies in RAM.
    const uint64_t top = m.workspace_end();
    if (top > kKseg0End)
        throw LayoutError(format("the workspace ends at 0x%" PRIx64 ", beyond the end of KSEG0 at 0xa0000000", top));
    if (m.ram_size && top - kKseg0 > *m.ram_size)
        throw LayoutError(format("the workspace (lc %u, lp %u: %" PRIu64 " bytes from 0x%08" PRIx32 ") ends at "
                                 "0x%08" PRIx64 ", physical 0x%08" PRIx64 ", %" PRIu64 " bytes beyond the board's "
                                 "%s of RAM",
                                 m.header.lc, m.header.lp, m.workspace_size(), m.stack_top, top, top - kKseg0,
                                 top - kKseg0 - *m.ram_size, size_text(*m.ram_size).c_str()));
}

std::string describe_memory_map(const MemoryMap& m) {
    std::string s = format("memory map (profile %s):\n", m.profile.c_str());
    auto row = [&](const char* name, uint64_t from, uint64_t to, const std::string& note) {
        s += format("  %-14s 0x%08" PRIx64 " - 0x%08" PRIx64 "  %s\n", name, from, to, note.c_str());
    };
    if (m.kernel_size)
        row("kernel", m.load_addr, m.load_addr + *m.kernel_size,
            format("%" PRIu64 " bytes%s; room %" PRIu64 ", %s", *m.kernel_size,
                   m.size_from == MemoryMap::SizeFrom::decoded    ? " as the loader decodes the stream"
                   : m.size_from == MemoryMap::SizeFrom::declared ? " as the stream declares"
                                                                  : "",
                   m.kernel_room(),
                   left(m.kernel_room(), *m.kernel_size).c_str()));
    else
        row("kernel", m.load_addr, m.link_addr,
            format("size not recorded (end marker); room %" PRIu64 " bytes", m.kernel_room()));
    row("loaded image", m.load_addr, m.load_addr + m.raw_size(),
        format("%" PRIu32 " bytes; the copy reads to 0x%08" PRIx64 ", room to the link address %s",
               m.raw_size(), m.copy_end(), left(m.link_addr, m.copy_end()).c_str()));
    row("code", m.link_addr, m.code_end, format("%" PRIu32 " bytes", m.code_end - m.link_addr));
    row("messages", m.code_end, m.messages_end, format("%" PRIu32 " bytes", m.messages_end - m.code_end));
    std::string stream_note = format("%" PRIu32 " bytes; lc %u, lp %u, pb %u, dictionary %s, ",
                                     m.image_end - m.stream_start, m.header.lc, m.header.lp, m.header.pb,
                                     size_text(m.header.dict_size).c_str());
    stream_note += m.header.size_known() ? format("size %" PRIu64, m.header.size) : std::string("end marker");
    row("LZMA stream", m.stream_start, m.image_end, stream_note);
    row("tail", m.image_end, m.globals_start, format("%" PRIu32 " bytes", m.globals_start - m.image_end));
    row("global words", m.globals_start, m.globals_end, format("%" PRIu32 " bytes", m.globals_end - m.globals_start));
    row("stack", m.globals_end, m.stack_top, format("%" PRIu32 " bytes; stack pointer 0x%08" PRIx32, m.stack_top - m.globals_end, m.stack_top - 16));
    row("workspace", m.stack_top, m.workspace_end(), format("%" PRIu64 " bytes", m.workspace_size()));
    const uint64_t physical_top = m.workspace_end() - kKseg0;
    if (m.ram_size)
        s += format("  RAM            needed to physical 0x%08" PRIx64 "; of %s RAM, %s\n",
                    physical_top, size_text(*m.ram_size).c_str(), left(*m.ram_size, physical_top).c_str());
    else
        s += format("  RAM            needed to physical 0x%08" PRIx64 " (%" PRIu64 " bytes)\n", physical_top,
                    physical_top);
    s += format("  UART           0x%08" PRIx32 ", registers %" PRIu32 " bytes apart\n", m.uart_base, m.uart_reg_stride);
    return s;
}

BootImage build_boot_image(std::span<const uint8_t> kernel, const StreamOptions& options,
                           const ImageRequest& request, const LoaderFiles& files) {
    validate_stream_options(options);
    check_image_request(request, files);
    if (kernel.empty()) throw std::invalid_argument("the kernel is empty: there is nothing to boot");

    // The room for the kernel is known before the stream is, and a kernel too
    // large for it is refused before the long compression.
    check_kernel_room(uint64_t(kernel.size()), probe_memory_map(request, files));
    std::vector<uint8_t> stream = compress_kernel(kernel, options);
    LinkedLoader linked = link_with(stream, request, files);
    BootImage image =
        assemble(std::move(linked), std::move(stream), kernel.size(), MemoryMap::SizeFrom::kernel_file, request);
    check_layout_limits(image.map);
    return image;
}

BootImage build_boot_image_from_stream(std::vector<uint8_t> stream, const ImageRequest& request,
                                       const LoaderFiles& files) {
    check_image_request(request, files);
    const StreamHeader header = read_stream_header(stream);
    LinkedLoader linked = link_with(stream, request, files);
    BootImage image = assemble(std::move(linked), std::move(stream), size_in_header(header),
                               MemoryMap::SizeFrom::declared, request);
    check_layout_limits(image.map);
    image.map.kernel_size = decoded_size(image.stream, image.map);
    image.map.size_from = MemoryMap::SizeFrom::decoded;
    return image;
}

BootImage assemble_boot_image(std::vector<uint8_t> stream, const ImageRequest& request, const LoaderFiles& files) {
    check_image_request(request, files);
    const StreamHeader header = read_stream_header(stream);
    LinkedLoader linked = link_with(stream, request, files);
    return assemble(std::move(linked), std::move(stream), size_in_header(header), MemoryMap::SizeFrom::declared,
                    request);
}

}  // namespace corvane
