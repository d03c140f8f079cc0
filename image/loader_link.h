// Linking the loader at its link address with an LZMA stream as its last piece.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "elf_reader.h"

namespace corvane {

// Where the cross tools and the loader's parts are. The defaults are those of
// the build that made this program.
struct LoaderFiles {
    std::string ld;
    std::string objcopy;
    std::string object;        // corvane-loader.o
    std::string script;        // loader.ld
    std::string profiles_dir;  // holds <profile>/board.ld
    static LoaderFiles from_build();
};

struct LinkRequest {
    std::string profile = "default";
    std::vector<uint8_t> stream;              // the LZMA stream, header included
    std::optional<uint32_t> load_addr;        // overrides the profile's image_load_addr
};

struct LinkedLoader {
    std::vector<uint8_t> raw;                 // linked bytes from image_link_addr to image_end
    SymbolTable symbols;                      // every symbol of the link
    std::vector<uint8_t> elf;                 // the linker's own output, for inspection
    uint32_t symbol(const std::string& name) const { return symbol_value(symbols, name); }
};

// Throws std::runtime_error with the linker's complaint when the link fails.
LinkedLoader link_loader(const LoaderFiles& files, const LinkRequest& request);

// The length of a stream, at least 64 bytes, that puts image_end at a multiple
// of 32 plus `rest` (below 32), for tests of the image's cache-line edges. The
// stream's start depends on the loader alone, not on the stream.
size_t stream_length_for_end(uint32_t rest, const std::string& profile = "default",
                             const LoaderFiles& files = LoaderFiles::from_build());

// The profiles that files.profiles_dir holds.
std::vector<std::string> loader_profiles(const LoaderFiles& files);

}  // namespace corvane
