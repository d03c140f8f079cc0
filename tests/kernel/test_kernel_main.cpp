// corvane-testkernel [--profile P] [--size N] [--elf] -o OUT
// Writes the test kernel of profile P (default: default) padded to N bytes
// (default: the product kernel's size) with its size and CRC stored: the raw
// image, or with --elf an ELF file that QEMU's -kernel enters directly.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "payload.h"
#include "test_kernel.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: corvane-testkernel [--profile P] [--size N] [--elf] -o OUT\n");
    return 2;
}

// Whole or not at all: the bytes go to a temporary file that is renamed at the end.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::string tmp = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(tmp, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out.flush()) {
            std::error_code ec;
            std::filesystem::remove(tmp, ec);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) std::filesystem::remove(tmp, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    std::string profile = "default", out;
    size_t size = corvane::kRealisticKernelSize;
    bool elf = false;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--elf") {
            elf = true;
        } else if ((arg == "--profile" || arg == "--size" || arg == "-o") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--profile") {
                profile = value;
            } else if (arg == "-o") {
                out = value;
            } else {
                char* end = nullptr;
                size = std::strtoull(value.c_str(), &end, 0);
                if (value.empty() || *end != '\0') {
                    std::fprintf(stderr, "corvane-testkernel: bad size '%s'\n", value.c_str());
                    return 2;
                }
            }
        } else {
            return usage();
        }
    }
    if (out.empty()) return usage();
    try {
        const auto kernel = corvane::linked_test_kernel(profile);
        auto image = corvane::pad_test_kernel(kernel, size);
        if (elf) image = corvane::kernel_elf(image, kernel.load_addr);
        if (!write_file(out, image)) {
            std::fprintf(stderr, "corvane-testkernel: cannot write %s\n", out.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane-testkernel: %s\n", e.what());
        return 1;
    }
    return 0;
}
