// The boot image file: the raw loader image wrapped as a big-endian MIPS ELF32
// executable that the boot monitor loads at the load address and enters at its
// first byte.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace corvane {

// The file offsets of the pieces that follow the raw image, which sits at
// 0x1000: the symbol table at the first multiple of 4 after it, the two string
// tables right behind, the section headers at the next multiple of 4.
struct BootElfLayout {
    uint32_t symtab, strtab, shstrtab, section_headers, file_size;
};
BootElfLayout boot_elf_layout(uint32_t raw_size);

// The whole file, byte for byte: ELF header, one program header, zero bytes to
// 0x1000, the raw image (the one loadable segment and section .text), .symtab
// with its six symbols, .strtab, .shstrtab, five section headers.
// Throws std::invalid_argument when the image does not fit the 32-bit file or
// address space from load_addr.
std::vector<uint8_t> write_boot_elf(std::span<const uint8_t> raw, uint32_t load_addr);

}  // namespace corvane
