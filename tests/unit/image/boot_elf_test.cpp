// The boot image file, field by field, against the layout the boot monitor
// reads: every expected value below is written out by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "big_endian.h"
#include "boot_elf.h"
#include "build_paths.h"
#include "elf_reader.h"
#include "run_tool.h"
#include "temp_dir.h"
#include "test_support.h"

using namespace corvane;

namespace {

// Offsets in the file, each following from the one before. For raw size 0x101 the image runs from
// 0x1000 to 0x1101, padded to 0x1104; 0x60 bytes of symbols lead to 0x1164, 0x51 of names to
// 0x11b5, 0x21 more plus two zeros to 0x11d8, and five 40-byte headers to 0x12a0.
struct FileCase {
    uint32_t raw_size, load_addr;
    uint32_t symtab, strtab, shstrtab, section_headers, file_size;
};

// 0x629ee5 is the product's raw image; 0x100 a multiple of 4 (no padding after
// the image); 0x101 and 0x103 the longest and shortest padding.
const FileCase kCases[] = {
    {0x629ee5, 0x80060000, 0x62aee8, 0x62af48, 0x62af99, 0x62afbc, 6'467'716},
    {0x100, 0x80060000, 0x1100, 0x1160, 0x11b1, 0x11d4, 0x129c},
    {0x101, 0x80100000, 0x1104, 0x1164, 0x11b5, 0x11d8, 0x12a0},
    {0x103, 0x80060000, 0x1104, 0x1164, 0x11b5, 0x11d8, 0x12a0},
};

// 131 is odd, so the pattern takes 256 bytes to repeat, and an image shifted by less than that
// would not compare equal.
std::vector<uint8_t> raw_image(size_t n) {
    std::vector<uint8_t> raw(n);
    for (size_t i = 0; i < n; ++i) raw[i] = uint8_t(i * 131 + 7);
    return raw;
}

uint32_t be32(const std::vector<uint8_t>& f, size_t off) { return load_be32(f.data() + off); }
uint16_t be16(const std::vector<uint8_t>& f, size_t off) { return load_be16(f.data() + off); }

// Covers `from` up to but not including `to`; an empty range passes, as with raw size 0x100, which
// has no padding.
bool zeros(const std::vector<uint8_t>& f, size_t from, size_t to) {
    return std::all_of(f.begin() + long(from), f.begin() + long(to), [](uint8_t b) { return b == 0; });
}

}  // namespace

TEST(BootElf, EveryFieldFollowsTheFileLayout) {
    for (const FileCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << "raw size 0x" << c.raw_size);
        const auto raw = raw_image(c.raw_size);
        const auto f = write_boot_elf(raw, c.load_addr);
        // Stops here on a wrong size, since the reads below use fixed offsets without a bounds
        // check.
        ASSERT_EQ(f.size(), c.file_size);

        const uint8_t ident[16] = {0x7f, 'E', 'L', 'F', 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_TRUE(std::equal(ident, ident + 16, f.begin()));
        EXPECT_EQ(be16(f, 0x10), 2);  // executable
        EXPECT_EQ(be16(f, 0x12), 8);  // MIPS
        EXPECT_EQ(be32(f, 0x14), 1u);
        EXPECT_EQ(be32(f, 0x18), c.load_addr);  // entry
        EXPECT_EQ(be32(f, 0x1c), 0x34u);
        EXPECT_EQ(be32(f, 0x20), c.section_headers);
        EXPECT_EQ(be32(f, 0x24), 0u);
        // The sizes of the file, program and section headers, with a count after each of the
        // latter two: one segment, five sections. Section 4 holds the section names.
        EXPECT_EQ(be16(f, 0x28), 52);
        EXPECT_EQ(be16(f, 0x2a), 32);
        EXPECT_EQ(be16(f, 0x2c), 1);
        EXPECT_EQ(be16(f, 0x2e), 40);
        EXPECT_EQ(be16(f, 0x30), 5);
        EXPECT_EQ(be16(f, 0x32), 4);

        // In field order: a loadable segment, its file offset, virtual and physical address, size
        // in file and in memory, read and execute flags, alignment.
        const uint32_t phdr[8] = {1, 0x1000, c.load_addr, c.load_addr, c.raw_size, c.raw_size, 5, 0x1000};
        for (int i = 0; i < 8; ++i) EXPECT_EQ(be32(f, 0x34 + 4 * i), phdr[i]) << "program header field " << i;
        EXPECT_TRUE(zeros(f, 0x54, 0x1000));

        EXPECT_TRUE(std::equal(raw.begin(), raw.end(), f.begin() + 0x1000)) << "the raw image, unchanged";
        EXPECT_TRUE(zeros(f, 0x1000 + c.raw_size, c.symtab));

        struct Sym { uint32_t name, value, size; uint8_t info, other; uint16_t shndx; };
        // Names are offsets into strtab below: startup fills 1 to 7 and its zero 8, so the next
        // name is at 9. The size symbol is absolute (0xfff1) because its value is a byte count and
        // must not move with a section.
        const Sym syms[6] = {
            {0, 0, 0, 0x00, 0, 0},
            {0, c.load_addr, 0, 0x03, 0, 1},
            {1, c.load_addr, 0, 0x10, 0, 1},
            {9, c.raw_size, 0, 0x10, 0, 0xfff1},
            {33, c.load_addr, 0, 0x10, 0, 1},
            {58, c.load_addr + c.raw_size, 0, 0x10, 0, 1},
        };
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(testing::Message() << "symbol " << i);
            const size_t s = c.symtab + 16 * i;
            EXPECT_EQ(be32(f, s), syms[i].name);
            EXPECT_EQ(be32(f, s + 4), syms[i].value);
            EXPECT_EQ(be32(f, s + 8), syms[i].size);
            EXPECT_EQ(f[s + 12], syms[i].info);
            EXPECT_EQ(f[s + 13], syms[i].other);
            EXPECT_EQ(be16(f, s + 14), syms[i].shndx);
        }

        // The explicit lengths keep the embedded zeros; without them each string would end at its
        // first byte.
        const std::string strtab("\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end\0", 81);
        const std::string shstrtab("\0.symtab\0.strtab\0.shstrtab\0.text\0", 33);
        EXPECT_EQ(std::string(f.begin() + c.strtab, f.begin() + c.strtab + 81), strtab);
        EXPECT_EQ(std::string(f.begin() + c.shstrtab, f.begin() + c.shstrtab + 33), shstrtab);
        EXPECT_EQ(c.shstrtab + 33 + 2, c.section_headers) << "two zero bytes before the section headers";
        EXPECT_TRUE(zeros(f, c.shstrtab + 33, c.section_headers));

        // The .symtab row links to section 3 for its names, and the 2 after that is the index of
        // the first global symbol, behind two local ones.
        const uint32_t shdrs[5][10] = {
            {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
            {27, 1, 6, c.load_addr, 0x1000, c.raw_size, 0, 0, 1, 0},
            {1, 2, 0, 0, c.symtab, 0x60, 3, 2, 4, 16},
            {9, 3, 0, 0, c.strtab, 0x51, 0, 0, 1, 0},
            {17, 3, 0, 0, c.shstrtab, 0x21, 0, 0, 1, 0},
        };
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 10; ++j)
                EXPECT_EQ(be32(f, c.section_headers + 40 * i + 4 * j), shdrs[i][j]) << "section " << i << " field " << j;
    }
}

TEST(BootElf, SymbolsEntryAndSegmentNameOneAddress) {
    for (uint32_t load : {0x80060000u, 0x80100000u}) {
        const auto raw = raw_image(0x629ee5);
        ElfReader elf(write_boot_elf(raw, load));
        ASSERT_EQ(elf.segments().size(), 1u);
        const ElfSegment& seg = elf.segments()[0];
        const uint32_t start = elf.symbol("_binary_loader_bin_start");
        EXPECT_EQ(elf.symbol("_binary_loader_bin_end") - start, elf.symbol("_binary_loader_bin_size"));
        EXPECT_EQ(elf.symbol("_binary_loader_bin_size"), raw.size());
        // Equal sizes mean the segment asks for no zero-filled memory after the image.
        EXPECT_EQ(seg.memsz, seg.filesz);
        for (uint32_t v : {elf.entry(), seg.vaddr, seg.paddr, elf.symbol("startup"), start}) EXPECT_EQ(v, load);
        auto text = elf.section(".text");
        ASSERT_TRUE(text);
        EXPECT_EQ(text->addr, load);
        auto bytes = elf.contents(*text);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), raw.begin(), raw.end()));
    }
}

TEST(BootElf, CrossReadelfReadsTheFileWithoutAComplaint) {
    TempDir dir;
    // 0x102 adds the two-byte padding that kCases leaves out.
    for (uint32_t size : {0x629ee5u, 0x100u, 0x102u}) {
        SCOPED_TRACE(size);
        dir.write("boot.elf", write_boot_elf(raw_image(size), 0x80060000));
        ToolResult r = run_tool({CORVANE_CROSS_READELF, "-a", "-W", dir.file("boot.elf")});
        ASSERT_EQ(r.status, 0) << r.output;
        // Every diagnostic readelf gives starts with its name; the listing never does.
        std::istringstream lines(r.output);
        // rfind from position 0 can match only at the line's start.
        for (std::string line; std::getline(lines, line);) EXPECT_NE(line.rfind("readelf:", 0), 0u) << line;
        // Guards against a silent pass: the symbol table must have been listed.
        EXPECT_NE(r.output.find("_binary_loader_bin_end"), std::string::npos);
    }
}

TEST(BootElf, RefusesAnImageBeyondTheAddressSpaceOrOffItsAlignment) {
    // 0xfffff000 + 0x1000 is 2^32, which no 32-bit end address can hold; one byte less ends at
    // 0xffffffff and passes.
    EXPECT_THROW(write_boot_elf(raw_image(0x1000), 0xfffff000), std::invalid_argument) << "its end would wrap";
    EXPECT_NO_THROW(write_boot_elf(raw_image(0xfff), 0xfffff000));
    // 4 bytes past a multiple of 0x1000, the alignment in the program header.
    EXPECT_THROW(write_boot_elf(raw_image(16), 0x80060004), std::invalid_argument) << "segment off its alignment";
}
