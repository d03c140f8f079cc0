// The test kernel's report, shared by the kernel that prints it and the host
// tests that read it. Plain C++ on <stdint.h> only, so that it builds for both.
//
// After the line "corvane test kernel", each field is its name, "=", eight
// lower-case hex digits and the separator that follows the name below; the
// report ends in "result=ok" or "result=bad" and a line feed.
#pragma once

#include <stdint.h>

namespace testkernel {

// The kernel's state at entry, one name per word of entry_state, in its order.
inline constexpr char kEntryFields[] =
    "a0 a1 a2 a3\n"
    "s0 s1 s2 s3 s4 s5 s6 s7\n"
    "gp sp fp ra k0 k1\n"
    "status cause config count compare watchlo watchhi\n";
// The image check: the size and CRC found, and the CRC stored.
inline constexpr char kImageFields[] = "size crc expected\n";

// The registers the loader hands to the kernel as the boot monitor left them:
// the four argument words and those the o32 ABI has a callee keep, with their
// o32 numbers.
struct PreservedRegister {
    const char* name;
    unsigned number;
};
inline constexpr PreservedRegister kPreservedRegisters[] = {
    {"a0", 4},  {"a1", 5},  {"a2", 6},  {"a3", 7},  {"s0", 16}, {"s1", 17}, {"s2", 18}, {"s3", 19},
    {"s4", 20}, {"s5", 21}, {"s6", 22}, {"s7", 23}, {"gp", 28}, {"fp", 30}, {"k0", 26}, {"k1", 27},
};

}  // namespace testkernel
