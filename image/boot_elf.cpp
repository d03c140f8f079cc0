#include "boot_elf.h"

#include <stdexcept>
#include <string_view>

namespace corvane {

namespace {

constexpr uint32_t kEhdrSize = 52, kPhdrSize = 32, kShdrSize = 40, kSymSize = 16;
constexpr uint32_t kSegmentOffset = 0x1000;  // also the segment's alignment
constexpr uint32_t kSymbolCount = 6, kSectionCount = 5;

// ELF constants used below.
constexpr uint16_t ET_EXEC = 2, EM_MIPS = 8, SHN_ABS = 0xfff1;
constexpr uint32_t PT_LOAD = 1, PF_R = 4, PF_X = 1;
constexpr uint32_t SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_STRTAB = 3;
constexpr uint32_t SHF_ALLOC = 2, SHF_EXECINSTR = 4;
constexpr uint8_t STB_LOCAL = 0, STB_GLOBAL = 1, STT_NOTYPE = 0, STT_SECTION = 3;
constexpr uint8_t sym_info(uint8_t bind, uint8_t type) { return uint8_t(bind << 4 | type); }

// Section indices, and the string tables with every name followed by its zero
// byte; the offsets are where each name starts.
enum : uint16_t { kIndexText = 1, kIndexSymtab = 2, kIndexStrtab = 3, kIndexShstrtab = 4 };
constexpr std::string_view kShstrtab("\0.symtab\0.strtab\0.shstrtab\0.text\0", 33);
constexpr uint32_t kNameSymtab = 1, kNameStrtab = 9, kNameShstrtab = 17, kNameText = 27;
constexpr std::string_view kStrtab("\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end\0", 81);
constexpr uint32_t kNameStartup = 1, kNameSize = 9, kNameStart = 33, kNameEnd = 58;

static_assert(kShstrtab.substr(kNameText, 6) == std::string_view(".text\0", 6));
static_assert(kStrtab.substr(kNameEnd, 23) == std::string_view("_binary_loader_bin_end\0", 23));

constexpr uint32_t align4(uint64_t v) { return uint32_t((v + 3) & ~uint64_t(3)); }

class BigEndianWriter {
public:
    explicit BigEndianWriter(std::vector<uint8_t>& out) : out_(out) {}
    void u8(uint8_t v) { out_.push_back(v); }
    void u16(uint16_t v) { u8(uint8_t(v >> 8)), u8(uint8_t(v)); }
    void u32(uint32_t v) { u16(uint16_t(v >> 16)), u16(uint16_t(v)); }
    void bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
    void text(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
    void zeros_to(size_t offset) { out_.resize(offset, 0); }

private:
    std::vector<uint8_t>& out_;
};

struct SectionHeader {
    uint32_t name, type, flags, addr, offset, size, link, info, align, entsize;
};

}  // namespace

BootElfLayout boot_elf_layout(uint32_t raw_size) {
    BootElfLayout l;
    l.symtab = align4(uint64_t(kSegmentOffset) + raw_size);
    l.strtab = l.symtab + kSymbolCount * kSymSize;
    l.shstrtab = l.strtab + uint32_t(kStrtab.size());
    l.section_headers = align4(l.shstrtab + kShstrtab.size());
    l.file_size = l.section_headers + kSectionCount * kShdrSize;
    return l;
}

std::vector<uint8_t> write_boot_elf(std::span<const uint8_t> raw, uint32_t load_addr) {
    // Headroom for what follows the image in the file, and the image's end
    // address as a 32-bit value.
    if (raw.size() > 0xffffffffu - kSegmentOffset - 4096 || uint64_t(load_addr) + raw.size() > 0xffffffffu)
        throw std::invalid_argument("the raw image does not fit a 32-bit boot image file");
    if (load_addr % kSegmentOffset != 0)  // the segment's address must agree with its file offset
        throw std::invalid_argument("the load address is not a multiple of the segment alignment 0x1000");
    const uint32_t size = uint32_t(raw.size());
    const uint32_t end = load_addr + size;
    const BootElfLayout l = boot_elf_layout(size);

    std::vector<uint8_t> out;
    out.reserve(l.file_size);
    BigEndianWriter w(out);

    // ELF header.
    w.text(std::string_view("\x7f" "ELF", 4));
    w.u8(1);  // 32-bit
    w.u8(2);  // big-endian
    w.u8(1);  // identification version
    w.u8(0);  // System V
    w.zeros_to(16);  // ABI version and padding
    w.u16(ET_EXEC);
    w.u16(EM_MIPS);
    w.u32(1);  // version
    w.u32(load_addr);  // entry: startup, the image's first byte
    w.u32(kEhdrSize);  // program headers follow this header
    w.u32(l.section_headers);
    w.u32(0);  // flags: no architecture level or ABI named
    w.u16(kEhdrSize);
    w.u16(kPhdrSize);
    w.u16(1);
    w.u16(kShdrSize);
    w.u16(kSectionCount);
    w.u16(kIndexShstrtab);

    // The one program header: the raw image, loaded as it is.
    w.u32(PT_LOAD);
    w.u32(kSegmentOffset);
    w.u32(load_addr);  // virtual
    w.u32(load_addr);  // physical
    w.u32(size);       // file size
    w.u32(size);       // memory size: nothing beyond the raw image
    w.u32(PF_R | PF_X);
    w.u32(kSegmentOffset);

    w.zeros_to(kSegmentOffset);
    w.bytes(raw);
    w.zeros_to(l.symtab);

    struct Symbol { uint32_t name, value; uint8_t info; uint16_t section; };
    const Symbol symbols[kSymbolCount] = {
        {0, 0, sym_info(STB_LOCAL, STT_NOTYPE), 0},
        {0, load_addr, sym_info(STB_LOCAL, STT_SECTION), kIndexText},
        {kNameStartup, load_addr, sym_info(STB_GLOBAL, STT_NOTYPE), kIndexText},
        {kNameSize, size, sym_info(STB_GLOBAL, STT_NOTYPE), SHN_ABS},
        {kNameStart, load_addr, sym_info(STB_GLOBAL, STT_NOTYPE), kIndexText},
        {kNameEnd, end, sym_info(STB_GLOBAL, STT_NOTYPE), kIndexText},
    };
    for (const Symbol& s : symbols) {
        w.u32(s.name);
        w.u32(s.value);
        w.u32(0);  // size
        w.u8(s.info);
        w.u8(0);   // default visibility
        w.u16(s.section);
    }
    w.text(kStrtab);
    w.text(kShstrtab);
    w.zeros_to(l.section_headers);

    const uint32_t first_global = 2;
    const SectionHeader sections[kSectionCount] = {
        {},
        {kNameText, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, load_addr, kSegmentOffset, size, 0, 0, 1, 0},
        {kNameSymtab, SHT_SYMTAB, 0, 0, l.symtab, kSymbolCount * kSymSize, kIndexStrtab, first_global, 4, kSymSize},
        {kNameStrtab, SHT_STRTAB, 0, 0, l.strtab, uint32_t(kStrtab.size()), 0, 0, 1, 0},
        {kNameShstrtab, SHT_STRTAB, 0, 0, l.shstrtab, uint32_t(kShstrtab.size()), 0, 0, 1, 0},
    };
    for (const SectionHeader& s : sections)
        for (uint32_t field : {s.name, s.type, s.flags, s.addr, s.offset, s.size, s.link, s.info, s.align, s.entsize})
            w.u32(field);
    return out;
}

}  // namespace corvane
