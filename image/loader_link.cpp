/*
 * Links the loader object with a stream by running the cross objcopy and ld on files in a scratch
 * directory, then reads the linked ELF back as raw image bytes and symbols. link_loader does this
 * work; the stream-length helper calls it to learn one address, and the profile listing goes by
 * the same rule, a directory that holds board.ld. A tool that fails becomes an exception carrying
 * the tool's output.
 */
#include "loader_link.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "build_paths.h"
#include "elf_reader.h"
#include "file_io.h"
#include "run_tool.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace corvane {

LoaderFiles LoaderFiles::from_build() {
    return {CORVANE_CROSS_LD, CORVANE_CROSS_OBJCOPY, CORVANE_LOADER_OBJECT, CORVANE_LINKER_SCRIPT,
            CORVANE_PROFILE_DIR};
}


size_t stream_length_for_end(uint32_t rest, const std::string& profile, const LoaderFiles& files) {
    LinkRequest req;
    req.profile = profile;
    req.stream.assign(64, 0);
    const uint32_t start = link_loader(files, req).symbol("stream_start");
    // Takes at most 31 steps, as the sum's remainder passes through every value below 32. If the
    // stream starts at a multiple of 32 plus 4 and rest is 0, 64 bytes leave remainder 4, and n
    // grows to 92, where 4 + 92 = 96.
    size_t n = 64;
    while ((start + n) % 32 != rest % 32) ++n;
    return n;
}

std::vector<std::string> loader_profiles(const LoaderFiles& files) {
    std::vector<std::string> names;
    std::error_code ec;
    // With ec given, a directory that cannot be opened yields an empty list and no exception.
    for (const auto& entry : fs::directory_iterator(files.profiles_dir, ec))
        if (fs::exists(entry.path() / "board.ld")) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; sorting keeps the list, and the error messages built
    // from it, the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

void run_or_throw(const std::vector<std::string>& argv, const std::string& what) {
    ToolResult r = run_tool(argv);
    if (r.status != 0) throw std::runtime_error(what + " failed:\n" + r.output);
}

}  // namespace

LinkedLoader link_loader(const LoaderFiles& files, const LinkRequest& request) {
    const fs::path profile_dir = fs::path(files.profiles_dir) / request.profile;
    // An empty name would stand for the profiles directory itself, and a slash could lead to a
    // directory outside it, so both are refused before the path is used.
    if (request.profile.empty() || request.profile.find('/') != std::string::npos ||
        !fs::exists(profile_dir / "board.ld"))
        throw std::runtime_error("unknown board profile '" + request.profile + "'");

    TempDir scratch("corvane-link");
    const std::string stream_bin = scratch.write("stream.bin", request.stream);
    const std::string stream_obj = scratch.file("stream.o");
    const std::string linked = scratch.file("loader.elf");
    // The stream becomes the section .lzma_stream, which the script puts last.
    run_or_throw({files.objcopy, "-I", "binary", "-O", "elf32-tradbigmips", "--rename-section",
                  ".data=.lzma_stream,alloc,load,readonly,data,contents", stream_bin, stream_obj},
                 "wrapping the stream");

    // The script's own directory holds the fragments it INCLUDEs.
    const std::string fragments_dir = fs::path(files.script).parent_path().string();
    std::vector<std::string> ld = {files.ld, "-L", profile_dir.string(), "-L", fragments_dir,
                                   "-T",     files.script, "--gc-sections"};
    if (request.load_addr) {
        char def[64];
        std::snprintf(def, sizeof def, "image_load_addr=0x%08x", *request.load_addr);
        ld.insert(ld.end(), {"--defsym", def});
    }
    ld.insert(ld.end(), {"-o", linked, files.object, stream_obj});
    run_or_throw(ld, "linking the loader");

    LinkedLoader out;
    out.elf = read_whole_file(linked);
    // The reader takes its own copy, so out.elf stays whole. The .text bytes are copied out below
    // because the view ends with this local reader.
    ElfReader elf(out.elf);
    out.symbols = elf.symbols();
    auto text = elf.section(".text");
    if (!text) throw std::runtime_error("the linked loader has no .text");
    auto bytes = elf.contents(*text);
    out.raw.assign(bytes.begin(), bytes.end());
    // Proves that raw covers exactly image_link_addr to image_end. MemoryMap::raw_size() takes the
    // length from those two symbols, so it would disagree with the bytes if a script placed .text
    // differently.
    if (text->addr != out.symbol("image_link_addr") ||
        text->addr + text->size != out.symbol("image_end"))
        throw std::runtime_error("the linked .text is not the image from image_link_addr to image_end");
    return out;
}

}  // namespace corvane
