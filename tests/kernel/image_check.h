// The padded test kernel's header and checksum, shared by the kernel (which
// checks itself) and the host tool (which pads the image and stores the values).
// Plain C++ on <stdint.h>, <stddef.h> and big_endian.h only, so that it builds for both.
//
// Header, at offset 8 of the image, big-endian words:
//   +0  magic "CVTK"
//   +4  size: the padded image's length in bytes
//   +8  expected: the CRC-32 of the padded image with size and expected read as zero
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "big_endian.h"

namespace testkernel {

inline constexpr size_t kHeaderOffset = 8;
inline constexpr size_t kSizeOffset = kHeaderOffset + 4;
inline constexpr size_t kExpectedOffset = kHeaderOffset + 8;
inline constexpr size_t kHeaderEnd = kHeaderOffset + 12;
inline constexpr uint8_t kMagic[4] = {'C', 'V', 'T', 'K'};

// CRC-32 with the reflected polynomial 0xedb88320 (the one of zlib and Ethernet).
inline void crc32_make_table(uint32_t* table) {
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
}

// Continues a CRC (0 to begin with) over n bytes; byte is null for n zero bytes.
inline uint32_t crc32_update(const uint32_t* table, uint32_t crc, const uint8_t* bytes, size_t n) {
    crc = ~crc;
    for (size_t i = 0; i < n; i++) crc = table[(crc ^ (bytes ? bytes[i] : 0)) & 0xff] ^ (crc >> 8);
    return ~crc;
}

// The CRC the header's expected word must equal. Needs size >= kHeaderEnd.
inline uint32_t image_crc(const uint32_t* table, const uint8_t* image, size_t size) {
    uint32_t crc = crc32_update(table, 0, image, kSizeOffset);
    crc = crc32_update(table, crc, nullptr, kHeaderEnd - kSizeOffset);
    return crc32_update(table, crc, image + kHeaderEnd, size - kHeaderEnd);
}

}  // namespace testkernel
