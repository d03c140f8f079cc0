// corvane-payload OUT [SIZE]: writes the kernel-like payload (default: the
// product kernel's size), whole or not at all.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "file_io.h"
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
        corvane::write_file_atomically(argv[1], corvane::make_payload(size));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane-payload: %s\n", e.what());
        return 1;
    }
    return 0;
}
