// The LZMA decoding core: plain C++ over memory it is given, built for the
// loader (bound to the memory map by lzma_loader.cpp) and for the host (tests,
// fuzzing, benchmarks) from the same source.
#pragma once

#include <stdint.h>

// Word offsets of the regions of the probability array.
inline constexpr uint32_t kLzmaIsMatch = 0;
inline constexpr uint32_t kLzmaIsRep = 192;
inline constexpr uint32_t kLzmaIsRepG0 = 204;
inline constexpr uint32_t kLzmaIsRepG1 = 216;
inline constexpr uint32_t kLzmaIsRepG2 = 228;
inline constexpr uint32_t kLzmaIsRep0Long = 240;
inline constexpr uint32_t kLzmaPosSlot = 432;
inline constexpr uint32_t kLzmaPosSpecial = 688;
inline constexpr uint32_t kLzmaAlign = 802;
inline constexpr uint32_t kLzmaMatchLen = 818;
inline constexpr uint32_t kLzmaRepLen = 1332;
inline constexpr uint32_t kLzmaLiteral = 1846;

// Word offsets inside each of the two length coders.
inline constexpr uint32_t kLzmaLenChoice = 0;
inline constexpr uint32_t kLzmaLenChoice2 = 1;
inline constexpr uint32_t kLzmaLenLow = 2;
inline constexpr uint32_t kLzmaLenMid = 130;
inline constexpr uint32_t kLzmaLenHigh = 258;

// Words of the probability array for the given properties.
inline constexpr uint32_t lzma_probs_count(uint32_t lc, uint32_t lp) {
    return kLzmaLiteral + (768u << (lc + lp));
}

// Decodes range-coded data (the stream behind its 13-byte header) to `out`.
//
//   in, in_size   the coded bytes; nothing outside them is read.
//   out           the output, which is also the dictionary.
//   size          the declared size: decoding stops when it is reached, or at
//                 an end marker. At the declared size the range decoder must
//                 have finished, or an end marker must follow.
//   room          bytes that `out` may hold, below 2^31. Nothing is written at
//                 or beyond out + room; a stream that would write there is a
//                 data error (an end marker met exactly at the room's end is
//                 not).
//   probs         lzma_probs_count(lc, lp) words, initialised here.
//   lc, lp, pb    from an accepted properties byte: lc <= 8, lp <= 4, pb <= 4.
//
// The count of bytes written when the stream decoded (the declared size, or
// fewer at an end marker), -1 on a data error: a stream ends only where the
// range decoder has finished, so damage near its end is not taken for data.
// Bytes written before a data error stay written. Plain C linkage, so that a
// link of the target's core alone (the instruction-count bench) can name it
// as its entry.
extern "C" int32_t lzma_decode_core(const uint8_t* in, uint32_t in_size, uint8_t* out, uint32_t size,
                                    uint32_t room, uint32_t* probs, uint32_t lc, uint32_t lp, uint32_t pb);

// The coded bytes left behind the header, from the stream cursor's two words.
// A stream shorter than its header leaves the count wrapped below zero (the
// header step takes its 13 bytes regardless), so the cursor stands past the
// stream's end: nothing is left then.
inline uint32_t lzma_input_left(uint32_t cursor, uint32_t remaining) {
    uint32_t end = cursor + remaining;
    return end < cursor ? 0 : remaining;
}
