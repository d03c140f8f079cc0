/*
 * Parses a big-endian ELF32 file once, in the constructor, into segments, sections and a map from
 * symbol name to value; the other methods only look things up in those. contents() makes no range
 * check and relies on the constructor's, so it must be given a section or segment from the same
 * reader. The views it returns point into the reader's own bytes and must not outlive it.
 */
#include "elf_reader.h"

#include <cstring>
#include <stdexcept>

#include "big_endian.h"

namespace corvane {

namespace {

[[noreturn]] void bad(const std::string& why) { throw std::runtime_error("not a usable ELF file: " + why); }

// The search for the terminator stops at the table's end, so a last name without a zero byte ends
// there. An offset equal to the table's size is already out of range.
std::string c_string_at(std::span<const uint8_t> table, uint32_t offset) {
    if (offset >= table.size()) bad("string offset out of range");
    const auto* start = reinterpret_cast<const char*>(table.data() + offset);
    return std::string(start, strnlen(start, table.size() - offset));
}

}  // namespace

ElfReader::ElfReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    const uint8_t* b = bytes_.data();
    // The size is tested first, so memcmp and the fixed-offset loads below stay within the 52-byte
    // ELF32 header. The literal is split because E is a hex digit and would otherwise be read as
    // part of the \x escape.
    if (bytes_.size() < 52 || std::memcmp(b, "\x7f" "ELF", 4) != 0) bad("no ELF magic");
    if (b[4] != 1 || b[5] != 2) bad("not ELF32 big-endian");
    entry_ = load_be32(b + 0x18);
    uint32_t phoff = load_be32(b + 0x1c);
    uint16_t phentsize = load_be16(b + 0x2a), phnum = load_be16(b + 0x2c);
    // The sum is made in 64 bits: an offset of 0xfffffff0 plus one header is 0x100000010, which 32
    // bits would wrap to 0x10 and let through.
    if (phnum && (phentsize != 32 || uint64_t(phoff) + uint64_t(phnum) * 32 > bytes_.size()))
        bad("program headers out of range");
    for (uint32_t i = 0; i < phnum; ++i) {
        const uint8_t* h = b + phoff + i * 32;
        ElfSegment g{load_be32(h), load_be32(h + 4), load_be32(h + 8), load_be32(h + 12),
                     load_be32(h + 16), load_be32(h + 20), load_be32(h + 24), load_be32(h + 28)};
        if (uint64_t(g.offset) + g.filesz > bytes_.size()) bad("segment out of range");
        segments_.push_back(g);
    }
    uint32_t shoff = load_be32(b + 0x20);
    uint16_t shentsize = load_be16(b + 0x2e), shnum = load_be16(b + 0x30), shstrndx = load_be16(b + 0x32);
    if (shentsize != 40 || uint64_t(shoff) + uint64_t(shnum) * 40 > bytes_.size()) bad("section headers out of range");

    // Names wait for a second pass, because the section that holds them can stand anywhere in the
    // table. Raw keeps the name offset and the link index until then.
    struct Raw { uint32_t name; ElfSection s; uint32_t link; };
    std::vector<Raw> raw;
    for (uint32_t i = 0; i < shnum; ++i) {
        const uint8_t* h = b + shoff + i * 40;
        Raw r{load_be32(h), {}, load_be32(h + 24)};
        r.s.type = load_be32(h + 4);
        r.s.flags = load_be32(h + 8);
        r.s.addr = load_be32(h + 12);
        r.s.offset = load_be32(h + 16);
        r.s.size = load_be32(h + 20);
        // A NOBITS section takes up no file bytes, so its offset and size say nothing about the
        // file; contents() returns an empty view for it.
        if (r.s.type != 8 /* NOBITS */ && uint64_t(r.s.offset) + r.s.size > bytes_.size()) bad("section out of range");
        raw.push_back(r);
    }
    // This also refuses a file with no section headers, since then no index is in range.
    if (shstrndx >= raw.size()) bad("no section-name table");
    auto names = std::span<const uint8_t>(b + raw[shstrndx].s.offset, raw[shstrndx].s.size);
    for (auto& r : raw) {
        r.s.name = c_string_at(names, r.name);
        sections_.push_back(r.s);
    }

    for (const auto& r : raw) {
        if (r.s.type != 2 /* SYMTAB */) continue;
        if (r.link >= raw.size()) bad("symbol table without strings");
        auto strings = std::span<const uint8_t>(b + raw[r.link].s.offset, raw[r.link].s.size);
        // Entry 0 is the reserved null symbol, so reading starts at byte 16. A partial entry at
        // the end is ignored: a size of 40 yields only the entry at 16. When two symbols share a
        // name, the later value replaces the earlier.
        for (uint32_t off = 16; off + 16 <= r.s.size; off += 16) {
            const uint8_t* sym = b + r.s.offset + off;
            uint32_t name = load_be32(sym);
            if (name != 0) symbols_[c_string_at(strings, name)] = load_be32(sym + 4);
        }
    }
}

std::optional<ElfSection> ElfReader::section(const std::string& name) const {
    for (const auto& s : sections_)
        if (s.name == name) return s;
    return std::nullopt;
}

std::span<const uint8_t> ElfReader::contents(const ElfSection& s) const {
    if (s.type == 8) return {};
    return std::span<const uint8_t>(bytes_.data() + s.offset, s.size);
}

std::span<const uint8_t> ElfReader::contents(const ElfSegment& s) const {
    return std::span<const uint8_t>(bytes_.data() + s.offset, s.filesz);
}

// Throws where a default could mislead, since 0 is a possible symbol value.
uint32_t symbol_value(const SymbolTable& symbols, const std::string& name) {
    auto it = symbols.find(name);
    if (it == symbols.end()) throw std::runtime_error("the link has no symbol " + name);
    return it->second;
}

}  // namespace corvane
