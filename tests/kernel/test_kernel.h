// Host side of the test kernel: padding the linked kernel to a realistic size
// with its size and CRC stored, wrapping it for direct entry, and reading the
// report it prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// The linked test kernel of one board profile, as this build made it.
struct LinkedTestKernel {
    std::vector<uint8_t> raw;     // the linked image, header words zero
    uint32_t load_addr = 0;       // where it runs: the profile's image_load_addr
    uint32_t room = 0;            // the most bytes a kernel may have: link minus load address
};

// Reads testkernel-<profile>.elf from the build. Throws std::runtime_error.
LinkedTestKernel linked_test_kernel(const std::string& profile);

// The kernel padded to size bytes with the kernel-like payload, its size and CRC
// stored. Throws std::invalid_argument for a size below the linked image or above
// the room, or when raw is no test kernel.
std::vector<uint8_t> pad_test_kernel(const LinkedTestKernel& kernel, size_t size);

// Both steps: the padded test kernel of a profile.
std::vector<uint8_t> make_test_kernel(const std::string& profile, size_t size);

// What the test kernel reported: every "name=value" field (a0 ... watchhi, size,
// crc, expected) and the result line.
struct TestKernelReport {
    std::map<std::string, uint32_t> fields;
    bool ok = false;
    size_t length = 0;  // bytes of text the report took
    uint32_t operator[](const std::string& name) const { return fields.at(name); }
};

// Parses the report at the start of text. Nothing when text does not hold the
// report exactly in its format.
std::optional<TestKernelReport> parse_test_kernel_report(const std::string& text);

}  // namespace corvane
