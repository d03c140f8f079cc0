// Reading the linked loader: a big-endian ELF32 file's sections and symbols.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane {

// The symbols of a link by name, and the value of one of them; throws
// std::runtime_error when the link has no such symbol.
using SymbolTable = std::map<std::string, uint32_t>;
uint32_t symbol_value(const SymbolTable& symbols, const std::string& name);

struct ElfSection {
    std::string name;
    uint32_t type = 0, flags = 0, addr = 0, offset = 0, size = 0;
};

struct ElfSegment {
    uint32_t type = 0, offset = 0, vaddr = 0, paddr = 0, filesz = 0, memsz = 0, flags = 0, align = 0;
};

class ElfReader {
public:
    // Throws std::runtime_error when the bytes are not a big-endian ELF32 file.
    explicit ElfReader(std::vector<uint8_t> bytes);

    const std::vector<ElfSection>& sections() const { return sections_; }
    const std::vector<ElfSegment>& segments() const { return segments_; }
    // A segment's file bytes.
    std::span<const uint8_t> contents(const ElfSegment& s) const;
    std::optional<ElfSection> section(const std::string& name) const;
    // The section's bytes as stored in the file.
    std::span<const uint8_t> contents(const ElfSection& s) const;
    // Every named symbol of .symtab with its value.
    const SymbolTable& symbols() const { return symbols_; }
    uint32_t symbol(const std::string& name) const { return symbol_value(symbols_, name); }

    uint32_t entry() const { return entry_; }

private:
    std::vector<uint8_t> bytes_;
    std::vector<ElfSection> sections_;
    std::vector<ElfSegment> segments_;
    SymbolTable symbols_;
    uint32_t entry_ = 0;
};

}  // namespace corvane
