// corvane-payload OUT [SIZE]: writes the kernel-like payload (default: the
// product kernel's size).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>

#include "payload.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || argv[1][0] == '-') {  // no option is known: never a file named "--help"
        std::fprintf(stderr, "usage: corvane-payload OUT [SIZE]\n");
        return 2;
    }
    try {
        size_t size = corvane::kRealisticKernelSize;
        if (argc == 3) {
            char* end = nullptr;
            size = std::strtoull(argv[2], &end, 0);
            if (*end != '\0' || size == 0) {
                std::fprintf(stderr, "corvane-payload: bad size '%s'\n", argv[2]);
                return 2;
            }
        }
        auto bytes = corvane::make_payload(size);
        std::ofstream out(argv[1], std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "corvane-payload: cannot write %s\n", argv[1]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane-payload: %s\n", e.what());
        return 1;
    }
    return 0;
}
