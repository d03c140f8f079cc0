// corvane-testkernel [--profile P] [--size N] [--elf] -o OUT
// Writes the test kernel of profile P (default: default) padded to N bytes
// (default: the product kernel's size) with its size and CRC stored: the raw
// image, or with --elf an ELF file that QEMU's -kernel enters directly.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "boot_elf.h"
#include "file_io.h"
#include "payload.h"
#include "test_kernel.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: corvane-testkernel [--profile P] [--size N] [--elf] -o OUT\n");
    return 2;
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
        if (elf) image = corvane::write_boot_elf(image, kernel.load_addr);
        corvane::write_file_atomically(out, image);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane-testkernel: %s\n", e.what());
        return 1;
    }
    return 0;
}
