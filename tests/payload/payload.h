// A kernel-like payload for benchmarks and large boots: the cross toolchain's
// big-endian MIPS libraries in 16 KiB blocks, about a fifth of the blocks
// replaced by pseudo-random bytes (the packed files of an initramfs), from a
// fixed seed. Same bytes on every run on the same machine image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

// The size of the product's kernel.
inline constexpr size_t kRealisticKernelSize = 20'165'861;

// Throws std::runtime_error when the library folder holds nothing to read.
std::vector<uint8_t> make_payload(size_t size = kRealisticKernelSize,
                                  const std::string& library_dir = "/usr/mips-linux-gnu/lib");

}  // namespace corvane
