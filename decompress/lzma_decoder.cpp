// The LZMA decoding core. The whole decoder state lives in locals for the whole
// run and every range-decoder step is a macro expanded where it is used: this is
// the hot loop of the boot, and the loader has no room for per-bit calls.
#include "lzma_decoder.h"

namespace {

constexpr uint32_t kTop = 1u << 24;      // range below this: one byte is due
constexpr uint32_t kProbBits = 11;       // a probability is in units of 1/2048
constexpr uint32_t kProbOne = 1u << kProbBits;
constexpr uint32_t kMoveBits = 5;        // adaptation shift
constexpr uint32_t kProbInit = kProbOne / 2;

constexpr uint32_t kStates = 12;
constexpr uint32_t kLiteralStates = 7;   // states below this follow a literal
constexpr uint32_t kMatchLenMin = 2;
constexpr uint32_t kEndPosSlot = 14;     // slots from here on use direct bits
constexpr uint32_t kStartPosSlot = 4;    // slots below this are the distance itself

static_assert(kLzmaLiteral == kLzmaRepLen + 514 && kLzmaRepLen == kLzmaMatchLen + 514,
              "length coders are 514 words each");
static_assert(kLzmaIsRep0Long + kStates * 16 == kLzmaPosSlot, "regions tile the array");

}  // namespace

// Loops over a fixed count of bits are unrolled for speed on the host and kept
// rolled where the build optimises for size (the loader's code budget).
#if defined(__OPTIMIZE_SIZE__)
#define LZMA_UNROLL _Pragma("GCC unroll 1")
#else
#define LZMA_UNROLL _Pragma("GCC unroll 8")
#endif

// LZMA_SELECT(c, a, b): a where the bit c (0 or 1) is 1, else b. Where the build
// optimises for size it is the plain conditional, which the target compiles to a
// short branch or a conditional move; elsewhere it is mask arithmetic, since a
// compiler may turn the conditional back into a branch, and the bits it selects
// on are close to random.
#if defined(__OPTIMIZE_SIZE__)
#define LZMA_SELECT(c, a, b) ((c) ? (a) : (b))
#else
#define LZMA_SELECT(c, a, b) ((b) ^ (((a) ^ (b)) & (0u - (c))))
#endif

// The literal walks keep their positions in a coder scaled by kWalkScale: as
// byte offsets where the build optimises for size, which saves the target
// scaling them for every bit, and as word indexes elsewhere, since the host's
// addressing scales for nothing.
namespace {

#if defined(__OPTIMIZE_SIZE__)
constexpr uint32_t kWalkScale = sizeof(uint32_t);
#else
constexpr uint32_t kWalkScale = 1;
#endif

// The word at the scaled position `at` of the words from `base`.
uint32_t* walk_word(uint32_t* base, uint32_t at) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(base) + at * (sizeof(uint32_t) / kWalkScale));
}

}  // namespace

// The range decoder: `range`, `code`, `in_pos`, `in_end`, and `prob`/`bound` as
// scratch, all locals of lzma_decode_core. A step that needs a byte and finds
// the input used up jumps to data_error. `in_pos` only ever moves forward from
// `in` one byte at a time, so `>=` and `==` agree; `>=` keeps the test safe anyway.
#define RC_NORMALIZE()                          \
    do {                                        \
        if (range < kTop) {                     \
            if (in_pos >= in_end) goto data_error; \
            range <<= 8;                        \
            code = (code << 8) | *in_pos++;     \
        }                                       \
    } while (0)

// RC_IF_0(p) { bit was 0 } RC_ELSE { bit was 1 } RC_END: one adaptive bit on
// the probability word *p, the word updated before either branch runs.
#define RC_IF_0(p)                                      \
    prob = (p);                                         \
    RC_NORMALIZE();                                     \
    bound = (range >> kProbBits) * *prob;               \
    if (code < bound) {                                 \
        range = bound;                                  \
        *prob += (kProbOne - *prob) >> kMoveBits;
#define RC_ELSE                                         \
    }                                                   \
    else {                                              \
        range -= bound;                                 \
        code -= bound;                                  \
        *prob -= *prob >> kMoveBits;
#define RC_END }

// One bit of a tree walk: m = (m << 1) + the bit decoded with word base[m].
#define RC_TREE_STEP(base, m)                           \
    do {                                                \
        RC_IF_0((base) + (m))                           \
            m += m;                                     \
        RC_ELSE                                         \
            m += m + 1;                                 \
        RC_END                                          \
    } while (0)

// One adaptive bit on the word *p, whose value is `v`, by selecting instead of
// branching, for the literal bits, which are the least predictable of all:
// `one` (declared here) is the bit, 0 or 1.
#define RC_SELECT_BIT(p, v, one)                                            \
    RC_NORMALIZE();                                                         \
    const uint32_t b_ = (range >> kProbBits) * (v);                         \
    const uint32_t one = code >= b_;                                        \
    range = LZMA_SELECT(one, range - b_, b_);                               \
    code = LZMA_SELECT(one, code - b_, code);                               \
    *(p) = LZMA_SELECT(one, (v) - ((v) >> kMoveBits), (v) + ((kProbOne - (v)) >> kMoveBits))

// One bit of the plain literal tree. It loads both children's words while the
// bit is still being decided, so that the next bit need not wait for a load.
// `v` holds the word base[m] on entry and the next step's word on exit (the
// last step reads words 256 to 511 of the coder, which exist, and uses
// neither).
#define RC_LITERAL_STEP(base, m, v)                                         \
    do {                                                                    \
        const uint32_t v0_ = (base)[2 * (m)];                               \
        const uint32_t v1_ = (base)[2 * (m) + 1];                           \
        RC_SELECT_BIT((base) + (m), v, one_);                               \
        m = (m << 1) + one_;                                                \
        v = LZMA_SELECT(one_, v1_, v0_);                                    \
    } while (0)

// A line "// profile: KIND" starts a kind of work for the instruction-count
// bench's split of the target's instructions (lzma_target_count --profile); a
// kind runs to the next such line.
extern "C" int32_t lzma_decode_core(const uint8_t* in, uint32_t in_size, uint8_t* out, uint32_t size,
                                    uint32_t room, uint32_t* probs, uint32_t lc, uint32_t lp, uint32_t pb) {
    // profile: start and end
    const uint32_t count = lzma_probs_count(lc, lp);
    for (uint32_t i = 0; i < count; ++i) probs[i] = kProbInit;

    const uint8_t* in_pos = in;
    const uint8_t* const in_end = in + in_size;
    uint32_t range = 0xFFFFFFFF;
    uint32_t code = 0;
    uint32_t* prob;
    uint32_t bound;
    uint32_t now_pos = 0;

    // The first of the five bytes leaves `code` entirely; its value is not tested.
    for (int i = 0; i < 5; ++i) {
        if (in_pos >= in_end) goto data_error;
        code = (code << 8) | *in_pos++;
    }

    {
        const uint32_t pos_mask = (1u << pb) - 1;
        const uint32_t literal_pos_mask = (1u << lp) - 1;
        const uint32_t context_shift = 8 - lc;
        // Writes stop at `limit`; reaching it before `size` is the room's end.
        const uint32_t limit = size < room ? size : room;

        uint32_t state = 0;
        uint32_t rep0 = 1, rep1 = 1, rep2 = 1, rep3 = 1;
        uint32_t prev_byte = 0;

        for (;;) {
            // profile: start and end
            // At the declared size (`now_pos` never passes the limit, so only
            // when the size sets it) and after an end marker the stream ends
            // where the range decoder has finished: its last normalisation
            // taken, nothing left in `code`. At the declared size a stream
            // that has not may still close with an end marker; at the room's
            // end only an end marker may come. No symbol that writes gets past
            // the limit tests below.
            if (now_pos >= size) {
            end_of_data:
                RC_NORMALIZE();  // one may still be due after the last decision
                if (code == 0) goto finished;
                if (rep0 == 0) goto data_error;  // nothing goes on after an end marker
            }
            // profile: is-match and state
            const uint32_t pos_state = now_pos & pos_mask;
            uint32_t* len_probs;
            uint32_t len;

            RC_IF_0(probs + kLzmaIsMatch + (state << 4) + pos_state)
                // profile: literal coder
                uint32_t* const coder =
                    probs + kLzmaLiteral +
                    768 * (((now_pos & literal_pos_mask) << lc) + (prev_byte >> context_shift));
                uint32_t symbol = 1;
                if (state >= kLiteralStates) {
                    // profile: matched literal
                    // Matched literal: while the decoded bits agree with the byte
                    // at rep0, each bit has a pair of words chosen by the match
                    // bit; from the first disagreement on, `offset` is 0 and the
                    // walk goes on in the plain tree. The walk, the match byte and
                    // the offset are scaled alike, so that their sum is the word's
                    // position.
                    uint32_t match_byte = out[now_pos - rep0] * kWalkScale;
                    uint32_t offset = 0x100 * kWalkScale;
                    uint32_t at = kWalkScale;
                    do {
                        match_byte <<= 1;
                        const uint32_t match_bit = match_byte & offset;
                        uint32_t* const p = walk_word(coder, offset + match_bit + at);
                        const uint32_t v = *p;
                        RC_SELECT_BIT(p, v, one);
                        at = (at << 1) + one * kWalkScale;
                        offset &= LZMA_SELECT(one, match_bit, ~match_bit);
                    } while (at < 0x100 * kWalkScale);
                    symbol = at / kWalkScale;
                } else {
                    // profile: plain literal bits
#if defined(__OPTIMIZE_SIZE__)
                    // A branch for each bit: the selecting step below would
                    // cost the target both updates and both children's loads.
                    uint32_t at = kWalkScale;
                    do {
                        RC_IF_0(walk_word(coder, at))
                            at += at;
                        RC_ELSE
                            at += at + kWalkScale;
                        RC_END
                    } while (at < 0x100 * kWalkScale);
                    symbol = at / kWalkScale;
#else
                    uint32_t v = coder[1];
                    LZMA_UNROLL
                    for (int i = 0; i < 8; ++i) RC_LITERAL_STEP(coder, symbol, v);
#endif
                }
                // profile: literal coder
                if (now_pos >= limit) goto data_error;
                prev_byte = symbol & 0xFF;
                out[now_pos++] = static_cast<uint8_t>(prev_byte);
                state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
                continue;
            // profile: is-match and state
            RC_ELSE
            RC_END

            RC_IF_0(probs + kLzmaIsRep + state)
                rep3 = rep2;
                rep2 = rep1;
                rep1 = rep0;
                state = state < kLiteralStates ? 0 : 3;  // the distance step adds 7
                len_probs = probs + kLzmaMatchLen;
            RC_ELSE
                RC_IF_0(probs + kLzmaIsRepG0 + state)
                    RC_IF_0(probs + kLzmaIsRep0Long + (state << 4) + pos_state)
                        // Short rep: one byte from rep0, no length.
                        if (now_pos == 0 || now_pos >= limit) goto data_error;
                        state = state < kLiteralStates ? 9 : 11;
                        prev_byte = out[now_pos - rep0];
                        out[now_pos++] = static_cast<uint8_t>(prev_byte);
                        continue;
                    RC_ELSE
                    RC_END
                RC_ELSE
                    uint32_t distance;
                    RC_IF_0(probs + kLzmaIsRepG1 + state)
                        distance = rep1;
                    RC_ELSE
                        RC_IF_0(probs + kLzmaIsRepG2 + state)
                            distance = rep2;
                        RC_ELSE
                            distance = rep3;
                            rep3 = rep2;
                        RC_END
                        rep2 = rep1;
                    RC_END
                    rep1 = rep0;
                    rep0 = distance;
                RC_END
                state = state < kLiteralStates ? 8 : 11;
                len_probs = probs + kLzmaRepLen;
            RC_END

            // profile: lengths
            // Length code 0 to 271.
            RC_IF_0(len_probs + kLzmaLenChoice)
                uint32_t* const tree = len_probs + kLzmaLenLow + (pos_state << 3);
                len = 1;
                for (int i = 0; i < 3; ++i) RC_TREE_STEP(tree, len);
                len -= 8;
            RC_ELSE
                RC_IF_0(len_probs + kLzmaLenChoice2)
                    uint32_t* const tree = len_probs + kLzmaLenMid + (pos_state << 3);
                    len = 1;
                    for (int i = 0; i < 3; ++i) RC_TREE_STEP(tree, len);  // len - 8 + 8
                RC_ELSE
                    uint32_t* const tree = len_probs + kLzmaLenHigh;
                    len = 1;
                    for (int i = 0; i < 8; ++i) RC_TREE_STEP(tree, len);
                    len -= 256 - 16;
                RC_END
            RC_END

            // profile: distances
            if (state < kLiteralStates) {
                // A new match: its distance.
                const uint32_t len_state = len < 4 ? len : 3;
                uint32_t* const slot_tree = probs + kLzmaPosSlot + (len_state << 6);
                uint32_t slot = 1;
                for (int i = 0; i < 6; ++i) RC_TREE_STEP(slot_tree, slot);
                slot -= 64;

                uint32_t distance = slot;
                if (slot >= kStartPosSlot) {
                    uint32_t bits = (slot >> 1) - 1;
                    distance = 2 | (slot & 1);
                    uint32_t* reverse_tree;
                    if (slot < kEndPosSlot) {
                        distance <<= bits;
                        reverse_tree = probs + kLzmaPosSpecial + distance - slot - 1;
                    } else {
                        bits -= 4;
                        do {
                            RC_NORMALIZE();
                            range >>= 1;
                            const bool one = code >= range;
                            code = one ? code - range : code;
                            distance = (distance << 1) + one;
                        } while (--bits);
                        distance <<= 4;
                        bits = 4;
                        reverse_tree = probs + kLzmaAlign;
                    }
                    // Reverse tree: the first bit decoded is the lowest.
                    uint32_t m = 1;
                    for (uint32_t i = 0; i < bits; ++i) {
                        RC_IF_0(reverse_tree + m)
                            m += m;
                        RC_ELSE
                            m += m + 1;
                            distance += 1u << i;
                        RC_END
                    }
                }
                rep0 = distance + 1;
                if (rep0 == 0) goto end_of_data;  // the end marker; the length decoded for it is unused
                state += 7;
            }

            // profile: copy
            // Copy from the output itself, a byte at a time in ascending order,
            // so a distance shorter than the length repeats the last bytes.
            if (rep0 > now_pos) goto data_error;
            len += kMatchLenMin;
            {
                // A copy may run past the declared size and stops there; it may
                // not run past the room, nor start at the limit.
                const uint32_t left = limit - now_pos;
                if (len > left) {
                    if (limit != size || left == 0) goto data_error;
                    len = left;
                }
                uint8_t* dst = out + now_pos;
                uint8_t* const end = dst + len;
                const uint8_t* src = dst - rep0;
                now_pos += len;
                do {
                    *dst++ = *src++;
                } while (dst != end);
                prev_byte = dst[-1];
            }
        }
    }

// profile: start and end
finished:
    return static_cast<int32_t>(now_pos);

data_error:
    return -1;
}
